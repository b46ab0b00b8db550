/*
 * Checks the JSON form of volume records as exact text for one volume, then through parsed
 * elements for a list.
 */
#include "models/volume.hpp"

#include "support/test_support.hpp"

using namespace kelvarin;
using namespace kelvarin::models;

namespace {

TEST(VolumeInfoJson, WritesEveryKeyInOrderWithExactSizes)
{
    // The total is 2^64 - 1, the largest unsigned 64-bit value, so a detour through a signed
    // integer or a double would change the digits.
    VolumeInfo volume{"/media/wrangler/A001", "A001", 18446744073709551615ull, 4096, true, CardHint::Sony};
    EXPECT_EQ(core::to_compact_json(volume_info_to_json(volume)),
              R"({"mountPoint":"/media/wrangler/A001","label":"A001","totalBytes":18446744073709551615,)"
              R"("freeBytes":4096,"isCameraCard":true,"cardHint":"sony","notAnswering":false})");
}

TEST(VolumeInfoJson, ListKeepsOrderAndAnEmptyListIsAnArray)
{
    EXPECT_EQ(core::to_compact_json(volume_info_list_to_json({})), "[]");
    // B goes in before A, so a list sorted by mount point would fail.
    VolumeInfo a;
    a.mount_point = "/mnt/B";
    VolumeInfo b;
    b.mount_point = "/mnt/A";
    auto list = volume_info_list_to_json({a, b});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["mountPoint"], "/mnt/B");
    EXPECT_EQ(list[1]["cardHint"], "unknown");
    EXPECT_EQ(list[1]["label"], "");
    b.not_answering = true;
    EXPECT_EQ(volume_info_list_to_json({b})[0]["notAnswering"], true);
}

}  // namespace
