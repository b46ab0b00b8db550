/*
 * Covers turning arbitrary bytes into valid UTF-8 and mapping case beyond ASCII. Unlike
 * lossy_utf8, which puts a mark for each bad byte, to_text_lossy puts one for a whole broken
 * sequence: the two bytes C0 AF become a single U+FFFD.
 */
#include "core/encoding/utf8_text.hpp"

#include "support/test_support.hpp"

using namespace kelvarin::core;

namespace {

TEST(LossyText, ReplacesEachBrokenSequenceWithOneMark)
{
    // Literals are split after a hex escape where a hex digit such as b follows, since the escape
    // would otherwise swallow it.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"C0001.MP4", "C0001.MP4"},
        {"\xE9\x9F\xB3\xE4\xB9\x90", "\xE9\x9F\xB3\xE4\xB9\x90"},   // 音乐 stays
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"a\xE9\x9F" "b", "a\xEF\xBF\xBD" "b"},                  // a truncated three-byte form
        {"\xC0\xAF", "\xEF\xBF\xBD"},                            // an overlong slash
        {"\xED\xA0\x80", "\xEF\xBF\xBD"},                        // a surrogate
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(to_text_lossy(bytes), text);
}

TEST(CaseMapping, MapsFullUnicodeCase)
{
    EXPECT_EQ(unicode_upper("c0001m01"), "C0001M01");
    // One letter may become two: the sharp s turns into SS, so mapping character by character
    // would not do.
    EXPECT_EQ(unicode_upper("stra\xC3\x9F" "e"), "STRASSE");
    EXPECT_EQ(unicode_lower("SYSTEM VOLUME INFORMATION"), "system volume information");
    EXPECT_EQ(unicode_upper("\xC3\xA9t\xC3\xA9"), "\xC3\x89T\xC3\x89");
    EXPECT_EQ(unicode_upper("img_0001"), "IMG_0001");
    EXPECT_EQ(unicode_lower("IMG_0001"), "img_0001");
}

}  // namespace
