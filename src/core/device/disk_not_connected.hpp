#pragma once
// A destination whose disk is not connected, told the same on every road that meets one (a card
// copy's plan, start, run and retry, a file copy's or import's run, start and retry): the disk named
// as the destination is shown, and the way on. Whether the disk is there is asked of
// `mount_available_for_path` alone, wherever the disk was mounted.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::core::device {

// The name a destination is shown by: the volume below a media root, else its own folder name.
std::string disk_label(const std::filesystem::path& path);

// "目标盘“<label>”未挂载，请重新连接后再试": a plan, a start or a run that met the disk away.
std::string disk_not_connected_text(std::string_view label);

// The text above for `folder` (a destination root, or a folder below one) while its disk is away,
// the disk named by `disk_label`; nothing while the disk is there.
std::optional<std::string> disk_not_connected(const std::filesystem::path& folder);

// "目标盘“<label>”未挂载，请重新连接后再重试": a retry or a resume refused for it.
std::string disk_not_connected_retry_text(std::string_view label);

}  // namespace kelvarin::core::device
