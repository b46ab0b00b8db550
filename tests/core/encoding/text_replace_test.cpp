/*
 * Runs replace_all over a table of texts, pinning a single pass from left to right in which
 * replaced text is not searched again.
 */
#include "core/encoding/text_replace.hpp"

#include "support/test_support.hpp"

using namespace kelvarin::core;

namespace {

TEST(ReplaceAll, ReplacesEveryOccurrenceAndNeverRescansAReplacement)
{
    struct Case {
        std::string_view text, from, to, expected;
    };
    // In aaaa the matches are at 0 and 2, which gives aa; searching that result again would shrink
    // it to a single a.
    const Case cases[] = {
        {"", "&", "&amp;", ""},
        {"plain", "&", "&amp;", "plain"},
        {"a&b&&c&", "&", "&amp;", "a&amp;b&amp;&amp;c&amp;"},   // `to` holds `from`: no endless loop
        {"&amp;lt;", "&amp;", "&", "&lt;"},
        {"aaaa", "aa", "a", "aa"},                                  // overlapping matches, left to right
        {"{日期}_{项目名}_{日期}", "{日期}", "2026-01-01", "2026-01-01_{项目名}_2026-01-01"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(replace_all(c.text, c.from, c.to), c.expected) << c.text;
}

}  // namespace
