#pragma once
// Telling the page that a running NAS attempt waits on a share that stopped answering. The run
// itself cannot say so: it sleeps in the kernel inside the call the share does not answer. The
// listing asks the share a bounded question instead, and a share that does not answer in time is
// named on the attempt's row.

#include <chrono>
#include <optional>
#include <string>

namespace kelvarin::tasks::network_archive {

// The share as the user knows it: "//server/share" for the kernel client and the FUSE SMB clients,
// the source of another network mount, else the folder `directory` is mounted on.
std::string share_name(const std::string& directory);

// "NAS 共享 {share} 没有响应，任务在等待它恢复", with "：{file}" when the run waits at a file.
std::string share_waiting_text(const std::string& directory, const std::optional<std::string>& file = std::nullopt);

// Nothing while the share holding `directory` answers a look within the page deadline (or
// answers with an error: that is the run's to report); otherwise the row's text naming the share
// and the file the run waits on (when it has one).
std::optional<std::string> unanswered_share_message(const std::string& directory,
                                                    const std::optional<std::string>& file = std::nullopt);

// A share can answer a look at a folder from its client's cache while the run's own call on a file
// waits (smbnetfs after a server stall, until it reconnects). A run that has reported nothing for
// this long while it works on the share is shown as waiting, so it never waits without a word.
constexpr std::chrono::seconds kQuietRunLimit{30};
// A run the share kept waiting this long (or that follows a run the share's client failed) may
// have a write still queued on the server from before: a client that reconnected after a stall
// leaves the stalled connection's write to arrive when the server goes on, and it can move a
// finished file's time. Such a run ends verified saying the times could not be confirmed.
constexpr std::chrono::seconds kStallNoted{15};
// The limit in use: kStallNoted, or in a build with the test seams the seconds in
// KELVARIN_TEST_NAS_STALL_SECONDS when it is set.
std::chrono::seconds stall_noted_limit();
// "已校验，但 NAS 共享在归档期间曾停止响应…": the verified row's message after such a run.
constexpr std::string_view kTimesUnconfirmedText =
    "已校验，但 NAS 共享在归档期间曾停止响应：当时未完成的写入可能在之后到达并改动文件的修改时间（内容不受影响），"
    "修改时间无法确认，可稍后重新校验";
// The limit in use: kQuietRunLimit, or in a build with the test seams the seconds in
// KELVARIN_TEST_NAS_QUIET_SECONDS when it is set.
std::chrono::seconds quiet_run_limit();
// "NAS 共享 {share} 已 {n} 秒没有完成当前操作，任务在等待它：{file}".
std::string quiet_run_message(const std::string& directory, std::chrono::seconds quiet,
                              const std::optional<std::string>& file);

}  // namespace kelvarin::tasks::network_archive
