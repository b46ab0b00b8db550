/*
 * Exercises strict parsing, typed field reading and the two writers. Text goes through
 * parse_json_strict to a value, a JsonObjectReader is opened on it with the name its type error
 * will show, and required or optional then fetches one field by type. Failures are compared by
 * their text, so a change of wording breaks these tests.
 */
#include "core/encoding/json.hpp"

#include "support/test_support.hpp"

using namespace kelvarin::core;

namespace {

struct ParseCase {
    const char* text;
    const char* error;   // "" = accepted; otherwise a text the message must contain
};

TEST(ParseJsonStrict, RefusesWhatIsNotExactlyOneCleanValue)
{
    // Duplicates are judged per object, nested ones included: k twice inside o fails, k once in
    // each of two array elements passes. White space around the value is accepted, but a second
    // value, a trailing comma or a comment is not.
    const ParseCase cases[] = {
        {R"({"a":1,"b":[1,2]})", ""},
        {"  [1, 2]  \n", ""},
        {R"({"a":1,"a":2})", "duplicate field `a`"},
        {R"({"o":{"k":1,"k":1}})", "duplicate field `k`"},
        {R"([{"k":1},{"k":2}])", ""},                       // same key in two objects is fine
        {R"({"a":1} x)", "parse error"},
        {R"({"a":1}{})", "parse error"},
        {"", "parse error"},
        {"{\"a\":1,}", "parse error"},
        {"// note\n1", "parse error"},
    };
    for (const auto& c : cases) {
        auto r = parse_json_strict(c.text);
        if (*c.error == '\0') {
            EXPECT_FALSE(r.is_error()) << c.text << ": " << kelvarin::testing::error_text(r);
        } else {
            ASSERT_TRUE(r.is_error()) << c.text;
            EXPECT_EQ(r.error().code(), "json");
            EXPECT_NE(r.error().details().find(c.error), std::string::npos) << r.error().details();
        }
    }
}

TEST(ParseJsonStrict, NestingIsCapped)
{
    // 127 open brackets are the most accepted. With 128 the text is still balanced JSON, yet it is
    // refused with a message about depth.
    std::string deep(127, '[');
    deep += std::string(127, ']');
    EXPECT_OK(parse_json_strict(deep));
    std::string deeper(128, '[');
    deeper += std::string(128, ']');
    EXPECT_ERROR_TEXT(parse_json_strict(deeper), "数据解析失败:recursion limit exceeded");
}

TEST(ParseJsonStrict, SixtyFourBitIntegersStayExact)
{
    // The largest unsigned and the smallest signed 64-bit integer. A detour through double would
    // round the first up to 18446744073709551616.
    auto r = parse_json_strict(R"({"big":18446744073709551615,"neg":-9223372036854775808})");
    ASSERT_OK(r);
    auto reader = JsonObjectReader::of(*r, "struct T").release_value();
    EXPECT_EQ(*reader.required<std::uint64_t>("big"), 18446744073709551615ull);
    EXPECT_EQ(*reader.required<std::int64_t>("neg"), INT64_MIN);
}

TEST(JsonObjectReader, FieldErrorsUseTheReadersTexts)
{
    // Each field is wrong in its own way: 70000 is above the u16 limit of 65535, -1 is below zero
    // for u32, and 1.5 is no integer. A number out of range is reported as an invalid value, the
    // wrong kind of value as an invalid type.
    auto json = parse_json_strict(R"({"port":70000,"name":"a","flag":null,"n":-1,"f":1.5})").release_value();
    auto reader = JsonObjectReader::of(json, "struct Args").release_value();
    EXPECT_ERROR_TEXT(reader.required<std::uint16_t>("port"), "数据解析失败:invalid value: integer `70000`, expected u16");
    EXPECT_ERROR_TEXT(reader.required<std::uint16_t>("name"), "数据解析失败:invalid type: string \"a\", expected u16");
    EXPECT_ERROR_TEXT(reader.required<std::string>("missing"), "数据解析失败:missing field `missing`");
    EXPECT_ERROR_TEXT(reader.required<bool>("flag"), "数据解析失败:invalid type: null, expected a boolean");
    EXPECT_ERROR_TEXT(reader.required<std::uint32_t>("n"), "数据解析失败:invalid value: integer `-1`, expected u32");
    EXPECT_ERROR_TEXT(reader.required<std::int32_t>("f"), "数据解析失败:invalid type: floating point `1.5`, expected i32");
    // Null and absent both read as an empty optional without an error, whereas required refuses
    // them with two different texts.
    EXPECT_FALSE(reader.optional<bool>("flag")->has_value());
    EXPECT_FALSE(reader.optional<bool>("absent")->has_value());
    EXPECT_ERROR_TEXT(JsonObjectReader::of(Json::array(), "struct Args"), "数据解析失败:invalid type: sequence, expected struct Args");
}

TEST(JsonWriting, PrettyOutputKeepsInsertionOrderAndUtf8)
{
    // Keys go in as zeta, alpha, mid, and b before a, an order that a sorting container would
    // change.
    OrderedJson value;
    value["zeta"] = "片段";
    value["alpha"] = OrderedJson::array();
    value["mid"] = {{"b", 1}, {"a", true}};
    EXPECT_EQ(to_pretty_json(value), "{\n  \"zeta\": \"片段\",\n  \"alpha\": [],\n  \"mid\": {\n    \"b\": 1,\n    \"a\": true\n  }\n}");
    EXPECT_EQ(to_compact_json(value), R"({"zeta":"片段","alpha":[],"mid":{"b":1,"a":true}})");
}

}  // namespace
