#pragma once
// The cancellation texts of NAS work: files already written stay on the share.

#include "core/cancel.hpp"
#include "result.hpp"

#include <functional>

namespace kelvarin::core::nas {

inline constexpr std::string_view kCancelledText = "NAS 归档已取消，已写文件保留";
// The end of an attempt cancelled before any of its runs began to claim an archive root on the
// share: nothing of the project was copied.
inline constexpr std::string_view kCancelledBeforeCopyingText = "NAS 归档已取消，还没有复制任何文件";

// An Io error of kind Other once the flag is set.
Result<void> check_cancel(const Cancel& cancel);

// Re-checks everything outside the archive root (storage, pinned directories, the project);
// the run supplies it and every step of the archive work calls it.
using GuardCheck = std::function<Result<void>()>;

}  // namespace kelvarin::core::nas
