#pragma once
// A folder a run already used beneath a destination, gone when the run comes back to it: someone
// is deleting the destination, its media first, as `rm -rf` and a file manager's permanent delete
// do. Such a folder is never made again (the deletion would then fail on it, and the user would
// find it holding only what the run put there afterwards): the run stops writing there instead.

#include "result.hpp"

#include <string_view>

namespace kelvarin::core {

inline constexpr std::string_view kVanishedFolderText =
    "目的地里拷贝用过的文件夹在拷贝期间被删除或移走了（这个目的地正在被删除），已停止往里写";

// The NotFound failure that says so.
AppError vanished_folder_error();

// Whether a failure's text (an engine's reason as the user sees it) says so.
bool is_vanished_folder_text(std::string_view text);

// Whether the folder open at `fd` has been removed from its parent (no name leads to it any more).
bool folder_removed(int fd);

}  // namespace kelvarin::core
