#pragma once
// A destination whose disk is not connected, told the same on every road that meets one (a card
// copy's plan, start, run and retry, a file copy's or import's plan, run, start and retry): the disk
// named, and the way on. Whether the disk is there is asked of
// `mount_available_for_path` alone, wherever the disk was mounted.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::core::device {

// The name a destination is shown by: the volume below a media root, else its own folder name.
std::string disk_label(const std::filesystem::path& path);

// The name of the disk `folder` (a destination root, or a folder below one) lies on while that disk
// is away, as the sentences below name it; nothing while the disk is there.
std::optional<std::string> away_disk_name(const std::filesystem::path& folder);

// "目标盘“<name>”未挂载，请重新连接后再试" for `folder` (a destination root, or a folder below one)
// shown as `label` while its disk is away; nothing while the disk is there. A disk a run wrote to
// that is mounted at another folder now is told where it is, with the way on (`disk_elsewhere`). The disk is named as its
// owner knows it: one mounted outside the media roots by the folder it was mounted on (kept for the
// destinations a run wrote to), never by a folder on it; any other by `label`.
std::optional<std::string> disk_not_connected(const std::filesystem::path& folder, std::string_view label);

// The same with `folder` shown by `disk_label`.
std::optional<std::string> disk_not_connected(const std::filesystem::path& folder);

// "目标盘“<name>”未挂载，请重新连接后再重试": a retry or a resume refused for it.
std::optional<std::string> disk_not_connected_for_retry(const std::filesystem::path& folder, std::string_view label);

// "目标盘“<name>”现在挂在“<now>”，不是上次写入时的“<then>”；…再重试" for `folder` while its disk is
// mounted at another folder than the one kept for it; nothing otherwise. For a road that words a
// disk away in a sentence of its own: the disk it would call away is there.
std::optional<std::string> disk_mounted_elsewhere_for_retry(const std::filesystem::path& folder);

}  // namespace kelvarin::core::device
