#include "core/verify/content_mismatch.hpp"

#include <gtest/gtest.h>

using namespace kelvarin::core::verify;

namespace {

// A retry proves a damaged copy by the digest its failed session read back: the text it keeps is
// read back exactly, and nothing else is taken for one.
TEST(ContentMismatch, ItsTextIsReadBackAndNoOtherTextIs)
{
    const ContentMismatch mismatch{0x00000000deadbeef, 0xfeedface00c0ffee};
    const auto text = content_mismatch_text(mismatch);
    EXPECT_EQ(text, "内容不符:源 00000000deadbeef,目的地 feedface00c0ffee");
    EXPECT_EQ(parse_content_mismatch(text), mismatch);

    const std::string_view others[] = {
        "",
        "内容不符:源 00000000deadbeef,目的地 feedface00c0ffe",             // a digit short
        "内容不符:源 00000000deadbeef,目的地 feedface00c0ffeee",           // a digit more
        "内容不符:源 00000000deadbeeg,目的地 feedface00c0ffee",            // not a digit
        "内容不符:源 +0000000deadbeef,目的地 feedface00c0ffee",
        "源文件复核失败：内容不符:源 00000000deadbeef,目的地 feedface00c0ffee",   // the card's, not a copy's
        "字节数不符:应为 10 字节,实际 4 字节(截断)",
    };
    for (const auto other : others)
        EXPECT_EQ(parse_content_mismatch(other), std::nullopt) << other;
}

}  // namespace
