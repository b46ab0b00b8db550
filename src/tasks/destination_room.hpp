#pragma once
// Whether the folders a run writes to have room for what it still has to write there, asked before
// anything is written: a card copy, its retry or resume, and a local archive or its retry are
// refused up front naming the disk that is too full, as a file copy's retry is, instead of being
// started only to fail on that disk again. What the run still has to write is every planned file
// that does not already stand whole at the folder (one of its size, which the run takes up or
// compares instead of writing it again), so a retry after space was freed is let through once
// what is left fits. Folders on one disk share its free space, and beside the files the run writes
// its own records (lists, reports, the project's record): a disk the files would fill to the last
// byte, or one with no room at all, cannot take the run.

#include "core/pipeline/planned_files.hpp"
#include "result.hpp"
#include "tasks/card_copy/copy_job.hpp"

#include <filesystem>
#include <string_view>
#include <vector>

namespace kelvarin::tasks {

struct RunFolder {
    DestSpec folder;          // where the run writes, as the refusal names its disk
    std::string_view role;    // what the folder is to the user: "项目目录", "第二备份目录", "归档目标"
};

// The folder at `path`, or the nearest one above it that exists: a folder a run makes as it starts
// lies on that one's disk.
std::filesystem::path nearest_existing_folder(const std::filesystem::path& path);

// The refusal of work on a folder whose disk has no room for it, naming the folder's role and disk:
// "{role}所在的{disk}空间不足，请清理空间或换一块磁盘后重试".
AppError full_folder_refusal(const DestSpec& folder, std::string_view role);

// Refuses with `full_folder_refusal` of the first folder whose disk cannot take what the run still
// has to write there, `files` being planned at every one of `folders`. Each folder is looked at as
// a bounded walk (`label` names a folder that stops answering); a disk whose free space cannot be
// read is left for the run to meet.
Result<void> check_room_for(std::string_view label, const std::vector<RunFolder>& folders,
                            const core::pipeline::PlannedFiles& files);

}  // namespace kelvarin::tasks
