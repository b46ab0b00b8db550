/*
 * Holds a desktop sleep inhibitor for the life of a guard and turns a failure to take or release
 * it into a logged warning, so callers have no error to handle.
 */
#include "core/power.hpp"

#include "core/log.hpp"

#include <cstring>

namespace kelvarin::core {

namespace {

auto logger() { return log_target("kelvarin_lib::core::power"); }

}  // namespace

SleepGuard SleepGuard::acquire(const std::string& label, const platform::SleepInhibitorSettings& settings)
{
    auto inhibitor = platform::SleepInhibitor::acquire("Kelvarin: " + label, settings);
    if (inhibitor.is_error()) {
        logger()->warn("无法为“{}”启动 Linux 防休眠:{}", label, inhibitor.error().message());
        return SleepGuard(std::nullopt);
    }
    return SleepGuard(inhibitor.release_value());
}

SleepGuard::~SleepGuard()
{
    if (!inhibitor_)
        return;
    auto released = inhibitor_->release();
    // The two errnos are tested apart, so a failed kill does not hide a failed wait.
    if (released.kill_errno)
        logger()->warn("停止 Linux 防休眠进程失败:{}", std::strerror(*released.kill_errno));
    if (released.wait_errno)
        logger()->warn("回收 Linux 防休眠进程失败:{}", std::strerror(*released.wait_errno));
}

}  // namespace kelvarin::core
