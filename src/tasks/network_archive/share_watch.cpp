/*
 * Builds the row's text for a run held up by its share, from two different signs: a bounded stat
 * of the folder that timed out, or a count of quiet seconds the caller passes in. Both texts take
 * the share's name from the mount table through share_name. Nothing here is remembered between
 * calls.
 */
#include "tasks/network_archive/share_watch.hpp"

#include "core/deadline_call.hpp"
#include "platform/io_error_kind.hpp"
#include "platform/volumes/mountinfo.hpp"
#include "platform/volumes/smb_mounts.hpp"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace kelvarin::tasks::network_archive {

std::string share_name(const std::string& directory)
{
    auto mounts = platform::system_mount_table();
    if (mounts.is_error())
        return directory;
    // Normalised as text only: resolving links on disk could block on the very share that is not
    // answering.
    const auto path = std::filesystem::path(directory).lexically_normal();
    const auto* mount = platform::mount_containing(*mounts, path);
    if (!mount)
        return directory;
    return platform::network_share_name(*mount, path).value_or(mount->mount_point);
}

std::optional<std::string> unanswered_share_message(const std::string& directory,
                                                    const std::optional<std::string>& file)
{
    // The lambda holds its own copy of the path, because the helper thread may still be inside
    // stat after this call has returned.
    auto looked = core::call_with_deadline<void>(directory, core::kPageReadDeadline, [directory]() -> Result<void> {
        struct stat info{};
        if (::stat(directory.c_str(), &info) != 0)
            return AppError::io(errno);
        return {};
    });
    // Only a timeout counts as silence; ENOENT, for example, is an answer and gives no text.
    if (!looked.is_error() || platform::io_kind(looked.error()) != platform::IoKind::TimedOut)
        return std::nullopt;
    return share_waiting_text(directory, file);
}

std::string share_waiting_text(const std::string& directory, const std::optional<std::string>& file)
{
    auto text = "NAS 共享 " + share_name(directory) + " 没有响应，任务在等待它恢复";
    // An empty name counts as no file, so the text never ends in a bare colon.
    if (file && !file->empty())
        text += "：" + *file;
    return text;
}

namespace {

// `limit`, or in a build with the test seams the seconds in the variable `seam` when it is set.
std::chrono::seconds limit_or_seam([[maybe_unused]] const char* seam, std::chrono::seconds limit)
{
#ifdef KELVARIN_TEST_HOOKS
    // Read again at each call; text that does not start with a number gives 0 seconds.
    if (const char* seconds = std::getenv(seam))
        return std::chrono::seconds(std::strtoll(seconds, nullptr, 10));
#endif
    return limit;
}

}  // namespace

std::chrono::seconds quiet_run_limit() { return limit_or_seam("KELVARIN_TEST_NAS_QUIET_SECONDS", kQuietRunLimit); }

std::chrono::seconds stall_noted_limit() { return limit_or_seam("KELVARIN_TEST_NAS_STALL_SECONDS", kStallNoted); }

std::string quiet_run_message(const std::string& directory, std::chrono::seconds quiet,
                              const std::optional<std::string>& file)
{
    auto text = "NAS 共享 " + share_name(directory) + " 已 " + std::to_string(quiet.count())
        + " 秒没有完成当前操作，任务在等待它";
    if (file && !file->empty())
        text += "：" + *file;
    return text;
}

}  // namespace kelvarin::tasks::network_archive
