#pragma once
// Why a planned source could not be read, told the way a wrangler thinks of it: the card was
// removed, the file is no longer on the card, or the file could not be read. Only the last is
// followed by the system's own text: the first two already say what happened.

#include "core/pipeline/copy_outcome.hpp"
#include "core/pipeline/copy_plan.hpp"
#include "result.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::core::pipeline {

// False once the card (the plan's source root) is gone: its folder no longer exists, only an
// empty mount point on the system disk is left of it, or its block device has left the system.
bool source_volume_present(const std::filesystem::path& source_root);

// Whether a failed read of the card (`error`) says the card is gone although its mount lingers and
// its device is still listed, as when a card is pulled from a reader that stays attached: the error
// is one a vanished device or medium gives (EIO, ENODEV, ENXIO, ENOMEDIUM, or ENOTCONN from a card
// whose FUSE driver ended), and the device has lost its medium or the card no longer answers a fresh
// listing of its root folder. A bad block on a card still there fails only the file that holds it.
bool read_error_means_card_gone(const std::filesystem::path& source_root, const AppError& error);

// The card is gone by either of the checks above.
bool source_is_gone(const std::filesystem::path& source_root, const AppError& error);

// "存储卡已被拔出" when the card is gone, "源文件已不在卡上" when only the file is, else
// "读取源文件失败:{}" with the system's text of `error`. A folder's files read "来源所在的磁盘已断开"
// and "源文件已不在原处" instead: there is no card.
std::string source_failure_text(const std::filesystem::path& source_root, const AppError& error,
                                SourceKind kind = SourceKind::Card);

// The reason of a file the run did not try because the card (or the source's disk) had gone before it.
std::string source_removed_text(SourceKind kind);

// The failures of a file whose source failed to read while it was written: its staged copy set aside,
// its copy published before the failure, or a writer's own failure (`writer_failure`) at the same time.
std::string read_failed_text(const AppError& error);
std::string read_failed_after_publish_text(const AppError& error);
std::string read_also_failed_text(std::string_view writer_failure, const AppError& error);

// Once a run knows its card is gone, the files read as it left (after the last file read whole from
// it) failed because it left, however their reads failed before the run could tell: their rows say
// "存储卡已被拔出" as every file after them does, never the system's words for those reads. A file
// that failed on a destination's side, or one read whole, keeps what it says.
void retell_reads_as_source_gone(std::vector<FileResult>& files, SourceKind kind);

}  // namespace kelvarin::core::pipeline
