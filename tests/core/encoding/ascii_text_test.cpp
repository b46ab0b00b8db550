/*
 * Holds the ASCII helpers to ASCII alone: accented letters pass through unmapped in both
 * directions, and text made of nothing but spaces trims to empty.
 */
#include "core/encoding/ascii_text.hpp"

#include "support/test_support.hpp"

using namespace kelvarin::core;

namespace {

TEST(AsciiText, MapsOnlyAsciiLettersAndTrimsOnlyAsciiWhiteSpace)
{
    EXPECT_EQ(ascii_lower("Server1/Média ÄB"), "server1/média Äb");
    EXPECT_EQ(ascii_upper("dcim/100canon/é"), "DCIM/100CANON/é");
    EXPECT_EQ(trim_ascii_white_space(" \t USB \r\n"), "USB");
    EXPECT_EQ(trim_ascii_white_space("\xE3\x80\x80USB"), "\xE3\x80\x80USB");   // ideographic space stays
    EXPECT_EQ(trim_ascii_white_space("   "), "");
}

}  // namespace
