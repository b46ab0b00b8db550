#include "core/encoding/lossy_utf8.hpp"

#include "support/test_support.hpp"

using namespace kelvarin::core;

namespace {

struct LossyCase {
    std::string_view bytes;
    std::string_view text;
};
const LossyCase kLossyCases[] = {
    {"", ""},
    {"A001C001.MXF", "A001C001.MXF"},
    {"机位/素材 01.mov", "机位/素材 01.mov"},
    {"\xF0\x9F\x8E\xAC clip", "\xF0\x9F\x8E\xAC clip"},                 // four bytes, U+1F3AC
    {"\xFF" "abc", "\xEF\xBF\xBD" "abc"},                                // ill-formed first byte
    {"ab\x80\x80" "cd", "ab\xEF\xBF\xBD\xEF\xBF\xBD" "cd"},              // each stray byte replaced
    {"ab\xE6\x9C", "ab\xEF\xBF\xBD\xEF\xBF\xBD"},                        // cut short at the end
    {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                            // overlong "/"
    {"\xED\xA0\x80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},          // a surrogate
    {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},   // above U+10FFFF
    {"\xE6\x9C\xBA\xFE\xE4\xBD\x8D", "\xE6\x9C\xBA\xEF\xBF\xBD\xE4\xBD\x8D"},   // between two characters
};

TEST(LossyUtf8, KeepsWellFormedTextAndReplacesEachIllFormedByte)
{
    for (const auto& c : kLossyCases)
        EXPECT_EQ(lossy_utf8(c.bytes), c.text) << ::testing::PrintToString(std::string(c.bytes));
}

}  // namespace
