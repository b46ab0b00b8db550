#pragma once
// Bounded waits for calls that can block without end. A stat, statfs or open on a network share
// whose server stopped answering (or a FUSE mount whose daemon is stopped) sleeps in the kernel
// until the share returns, and nothing can interrupt it. Such calls run here on a helper thread;
// the caller waits at most its limit and otherwise reads the storage as unavailable.

#include "result.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::core {

// How long a file-system question about a possibly remote directory may take. An SMB server
// that is merely slow answers well within it; one past it is treated as gone.
inline constexpr std::chrono::milliseconds kStorageDeadline{8000};

// How long a page's question about a user's folder may take: the page must be answered within
// two seconds whatever a share does, and a folder that has not answered by then is shown as
// unavailable (the next load asks again once the share answers).
inline constexpr std::chrono::milliseconds kPageReadDeadline{1500};

// The TimedOut io error a call past its limit answers: "存储在 {n} 秒内没有响应" when the caller
// waited `limit` out, "存储仍没有响应" when the storage was already known stuck and nobody waited.
AppError storage_deadline_error(std::chrono::milliseconds limit, std::chrono::steady_clock::duration waited);

// Runs `work` on a helper thread named "kelvarin-stat" and answers whether it finished within
// `limit`. A call still running then is left to finish on its own and must keep its own state
// alive (it owns whatever it touches). While an earlier call for the same `key` is still stuck,
// no new thread is started and the answer is false at once, so a dead share does not gather one
// blocked thread per poll. An absolute path as `key` stands for the mount it leads to, links
// followed (a share reached through a link on the system disk marks the share, never the disk
// that holds the link), so every path on a share that stopped answering waits behind the one
// stuck call.
bool run_with_deadline(const std::string& key, std::chrono::milliseconds limit, std::function<void()> work);

// The mounts whose call is still stuck past its caller's deadline, in order.
std::vector<std::string> stuck_storage();

// What a call on `key` that did not answer reads as: a path is named, as "存储位置 {path} 在 {n}
// 秒内没有响应，请检查它所在的磁盘或共享" (or "… 所在的磁盘或共享仍没有响应，请检查它" when nobody
// waited); any other key gets `storage_deadline_error`.
AppError deadline_error_for(const std::string& key, std::chrono::milliseconds limit,
                            std::chrono::steady_clock::duration waited);

// `work`'s result, or `deadline_error_for(key, …)`.
template <typename T>
Result<T> call_with_deadline(const std::string& key, std::chrono::milliseconds limit, std::function<Result<T>()> work)
{
    auto slot = std::make_shared<std::optional<Result<T>>>();
    const auto started = std::chrono::steady_clock::now();
    bool finished = run_with_deadline(key, limit, [slot, work = std::move(work)] { slot->emplace(work()); });
    if (!finished)
        return deadline_error_for(key, limit, std::chrono::steady_clock::now() - started);
    return std::move(**slot);
}

// A walk of a tree below the absolute `key`, on a helper: it may take as long as it needs while it
// calls `note_storage_progress` at least once per `step_limit`; a step that outlives that marks
// the mount it is on stuck and the answer is false (then `*reached`, when given, is the last
// folder the walk reported). It does not wait for looks in flight: a long walk of a healthy disk
// must not hold up the quick looks at it.
bool run_walk_with_deadline(const std::string& key, std::chrono::milliseconds step_limit, std::function<void()> work,
                            std::string* reached = nullptr);

// Called by a walk before each question it asks the file system about `reaching`. Does nothing
// outside `run_walk_with_deadline`.
void note_storage_progress(const std::filesystem::path& reaching);

// `run_walk_with_deadline` for a command's walk of `folder`: nothing when it finished, otherwise
// the TimedOut error naming the folder it was stuck at, as `ensure_storage_answers` words it.
Result<void> walk_with_deadline(std::string_view label, const std::filesystem::path& folder,
                                std::chrono::milliseconds step_limit, std::function<void()> work);

// The first look at a folder a command is about to work in, bounded by `limit`: the file system
// that holds it is asked a question no cache answers for it (statfs), so a share or card that
// stopped answering is found here rather than by the command's own calls, which would wait
// without end. Nothing when the file system answered, whatever it said (a missing folder is the
// command's own refusal to make); otherwise the TimedOut error naming the folder:
// "{label} {folder} 在 {n} 秒内没有响应，请检查它所在的磁盘或共享". At once while an earlier
// look at the same share is still stuck, then "{label} {folder} 所在的磁盘或共享仍没有响应，请检查它".
Result<void> ensure_storage_answers(std::string_view label, const std::filesystem::path& folder,
                                   std::chrono::milliseconds limit = kStorageDeadline);

}  // namespace kelvarin::core
