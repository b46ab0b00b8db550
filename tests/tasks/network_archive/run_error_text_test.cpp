// What a NAS run's row says for the findings the run's own checks make, as the run words them.

#include "tasks/network_archive/run_error_text.hpp"

#include "core/nas/descriptors.hpp"

#include <gtest/gtest.h>

namespace kelvarin::tasks::network_archive {
namespace {

// An archived file found changed after its verification is the share's: the row names the share
// as the user knows it and the file, on a first run and on a check again alike.
TEST(RunErrorText, AnArchivedFileChangedAfterItsVerificationNamesTheShare)
{
    const auto changed = core::nas::invalid_data("NAS 共享上的归档文件在完整校验后发生变化，停止提交确认：A001/C0001.MXF");
    const std::string told = "NAS 共享 //nas/media 上的归档文件在完整校验后发生变化，停止提交确认：A001/C0001.MXF";
    EXPECT_EQ(run_error_text(changed, "//nas/media", "/work/婚礼", "音频/场记 01.wav"), told);
    EXPECT_EQ(recheck_unfinished_reason(changed, "//nas/media", "/work/婚礼", "音频/场记 01.wav"), told);
}

}  // namespace
}  // namespace kelvarin::tasks::network_archive
