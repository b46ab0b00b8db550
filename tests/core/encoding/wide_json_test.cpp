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

}  // namespace
