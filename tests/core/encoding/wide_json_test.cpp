#include "core/encoding/wide_json.hpp"

#include "support/test_support.hpp"

#include <string>

using namespace kelvarin::core;

namespace {

// The compact text of a record is what the JSON library's own `dump` writes for every value it can
// write, as values and as keys alike: plain text, escapes, other scripts, bytes that are not UTF-8.
TEST(CompactWideJson, WritesEveryTextAsTheLibraryDoes)
{
    const std::string texts[] = {
        "",
        "/Volumes/CARD/DCIM/100CANON/IMG_0001.CR3",
        "say \"cut\"",
        "C:\\clips",
        std::string("tab\there, line\nthere, bell\a, nul") + '\0' + "end",
        "delete \x7f stays",
        "片场/第一天/素材 A001.mov",
        "caf\xc3\xa9 \xf0\x9f\x8e\xac",
        "not \xff\xfe utf-8 \xc3",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        OrderedJson value = OrderedJson::object();
        value[text] = OrderedJson::array({text, 1, -2, 3.5, true, nullptr, OrderedJson::object()});
        EXPECT_EQ(to_compact_json_wide(value), value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
    }
}

TEST(CompactWideJson, AnIntegerWiderThanSixtyFourBitsIsWrittenAndReadBackExactly)
{
    const unsigned __int128 nanoseconds = static_cast<unsigned __int128>(1'765'000'000'123'456'789ULL) * 1'000'000'000u;
    OrderedJson value = OrderedJson::object();
    value["modified"] = json_u128(nanoseconds);
    value["small"] = json_u128(42);
    const auto text = to_compact_json_wide(value);
    EXPECT_EQ(text, "{\"modified\":" + u128_decimal(nanoseconds) + ",\"small\":42}");
    auto document = parse_json_document(text);
    ASSERT_OK(document);
    EXPECT_EQ(read_json_u128(document->root["modified"]).value(), nanoseconds);
    EXPECT_EQ(read_json_u128(document->root["small"]).value(), 42u);
}

// A record written call by call, straight into text, is the text of the value the same calls build:
// containers nested in both orders, empty ones, every kind of scalar, keys and texts that need
// escaping, a wide integer, a value built elsewhere and a part rendered before.
TEST(CompactJsonWriter, WritesWhatTheSameCallsBuildAsAValue)
{
    const unsigned __int128 wide = static_cast<unsigned __int128>(1'765'000'000'123'456'789ULL) * 1'000'000'000u;
    const auto describe = [&](JsonSink& out) {
        out.begin_object();
        out.key("plain");
        out.text("/Volumes/CARD/A001.mov");
        out.key("say \"cut\"");
        out.text("片场\tnot \xff utf-8");
        out.key("empty object");
        out.begin_object();
        out.end_object();
        out.key("list");
        out.begin_array();
        out.number(0);
        out.number(18'446'744'073'709'551'615ULL);
        out.boolean(true);
        out.boolean(false);
        out.null();
        out.optional_text(std::nullopt);
        out.optional_text(std::string("here"));
        out.begin_array();
        out.end_array();
        out.begin_object();
        out.key("inner");
        out.begin_array();
        out.text("");
        out.end_array();
        out.key("after");
        out.value(json_u128(wide));
        out.end_object();
        out.value(OrderedJson(2.5));
        out.value(OrderedJson::array({1, OrderedJson::object({{"k", "v"}})}));
        out.end_array();
        out.key("last");
        out.number(7);
        out.end_object();
    };
    JsonBuilder built;
    describe(built);
    std::string written = "prefix ";
    CompactJsonWriter writer(written);
    describe(writer);
    EXPECT_EQ(written, "prefix " + to_compact_json_wide(built.take()));

    // A part rendered before goes in as it stands, with the commas around it.
    std::string joined;
    CompactJsonWriter out(joined);
    out.begin_array();
    out.number(1);
    out.raw(R"({"a":[1,2]})");
    out.number(2);
    out.end_array();
    EXPECT_EQ(joined, R"([1,{"a":[1,2]},2])");
}

}  // namespace
