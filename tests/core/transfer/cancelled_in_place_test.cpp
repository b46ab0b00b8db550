// What a run that stopped by itself after its cancel does with the files its transaction records
// name under their final names: its own unfinished file goes, whatever its length, and is named as
// taken away; a file its records do not prove its own stays and is named with the way on; a file
// whose commit was done is left as it is, unnamed. The run's scope goes with its records.

#include "core/pipeline/writers/exclusive_state.hpp"
#include "core/transfer/cancelled_in_place.hpp"
#include "support/test_support.hpp"

#include <sys/xattr.h>

using namespace kelvarin;
using namespace kelvarin::testing;
namespace fs = std::filesystem;
using core::pipeline::ExclusivePublishIntent;
using core::pipeline::ExclusivePublishPhase;
using core::pipeline::ExclusivePublishState;

namespace cancelled_in_place_core {
namespace {

constexpr const char* kScope = "4a0c1e2f-3b5d-4c6e-8f7a-9b0c1d2e3f40";
constexpr const char* kToken = "6c2e3041-5d7f-4e80-8b9c-1d2e3f405162";
constexpr const char* kOtherToken = "7d3f4152-6e80-4f91-9cad-2e3f40516273";
constexpr std::uint64_t kExpected = 10;

enum class Mark { None, Own, Another };

struct Case {
    const char* name;
    std::size_t bytes;   // what the file holds
    Mark mark;
    bool stays;
    const char* told;    // what the text says of it ("" for nothing)
};

TEST(ClearCancelledWrites, TakesAwayOnlyTheRunsOwnUnfinishedFileAndNamesWhatItLeft)
{
    const Case cases[] = {
        {"its own, made with no byte", 0, Mark::Own, false, "”已删除，下次运行会重新拷贝它"},
        {"its own, cut short", 4, Mark::Own, false, "”已删除，下次运行会重新拷贝它"},
        {"its own, whole but not committed", kExpected, Mark::Own, false, "”已删除，下次运行会重新拷贝它"},
        {"empty, made before its mark", 0, Mark::None, false, "”已删除，下次运行会重新拷贝它"},
        {"committed", kExpected, Mark::None, true, ""},
        {"unmarked and cut short", 4, Mark::None, true, "”无法确认仍是凯林没写完时的原样，已原样留在原处，删除它后再拷一次即可"},
        {"another copy's, cut short", 4, Mark::Another, true, "”无法确认仍是凯林没写完时的原样，已原样留在原处，删除它后再拷一次即可"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto root = fs::canonical(dir.path());
        const auto scope = root / ".kelvarin/copy-partials" / kScope;
        write_file_creating_folders(scope / ".owner",
                                    std::string("kelvarin-copy-partials-v1\nscope=") + kScope + "\npid=2147483646\n");
        write_file(scope / (std::string("exclusive-") + kToken + ".json"),
                   ExclusivePublishIntent{1, kToken, "A001/C0001.MP4", kExpected}.to_json());
        const auto file = root / "A001/C0001.MP4";
        write_file_creating_folders(file, std::string(c.bytes, 'x'));
        if (c.mark != Mark::None) {
            const auto mark = ExclusivePublishState{1, c.mark == Mark::Own ? kToken : kOtherToken, kExpected,
                                                    ExclusivePublishPhase::Writing}.to_json();
            ASSERT_EQ(::setxattr(file.c_str(), "user.com.kelvarin.copy-state", mark.data(), mark.size(), 0), 0) << c.name;
        }

        const auto told = core::transfer::clear_cancelled_writes(root, kScope);
        EXPECT_EQ(fs::exists(file), c.stays) << c.name;
        if (c.stays) {
            EXPECT_EQ(fs::file_size(file), c.bytes) << c.name;
        }
        if (*c.told) {
            ASSERT_EQ(told.size(), 1u) << c.name << ": " << ::testing::PrintToString(told);
            EXPECT_NE(told.front().find("“" + file.string() + c.told), std::string::npos) << c.name << ": " << told.front();
        } else {
            EXPECT_TRUE(told.empty()) << c.name << ": " << ::testing::PrintToString(told);
        }
        EXPECT_FALSE(fs::exists(scope)) << c.name << ": the run's scope is left";
    }
}

// A run that wrote nothing in place there has nothing to say.
TEST(ClearCancelledWrites, SaysNothingWhereTheRunLeftNoRecord)
{
    TempDir dir;
    EXPECT_TRUE(core::transfer::clear_cancelled_writes(fs::canonical(dir.path()), kScope).empty());
}

}  // namespace
}  // namespace cancelled_in_place_core
