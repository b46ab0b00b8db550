#pragma once
// The copy engine's I/O failures. Every file operation of the engine answers an Io error whose
// errno stands for its kind (see platform/io_error_kind.hpp), because the writers' failure
// classification decides from the kind whether a destination is given up and whether a final
// name was taken by someone else. This header adds the kinds that classification needs beyond
// the platform's set.

#include "platform/io_error_kind.hpp"
#include "result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace kelvarin::core::pipeline {

enum class CopyIoKind {
    NotFound,
    PermissionDenied,
    ReadOnlyFilesystem,
    StorageFull,
    AlreadyExists,
    InvalidInput,
    InvalidData,
    Unsupported,
    Interrupted,
    Other,
};

CopyIoKind copy_io_kind(const AppError& error);

// An Io error of `kind` whose display text (after the Io prefix) is `text`.
AppError io_failure(CopyIoKind kind, std::string text);

// The text of an I/O error without the shared "文件操作失败:" prefix: the described text, or the
// system's description of the errno.
std::string io_text(const AppError& error);

// Any error as an I/O error: an Io error is kept as it is, every other one becomes InvalidInput
// carrying its display text.
AppError app_error_as_io(const AppError& error);

// A writer's failure the destination refused as read-only, as `describe_io` tells it.
inline constexpr std::string_view kReadOnlyText = "目标盘是只读的";

// The text shown to the user for a writer's I/O failure.
std::string describe_io(const AppError& error);

// Why destination `root` stopped taking files, as the files it did not take say it: its disk not
// connected (named as every road names it) where it went away with the disk, its disk read-only
// where `error` refused a write so, else `error`'s own text.
std::string destination_lost_text(const std::filesystem::path& root, const AppError& error);

// `error` met on a folder of the run's below `root`, which the run had made or found there: a
// missing folder (NotFound) while the disk of `root` is still there was removed under the run,
// and is the vanished-folder failure; a disk that went away, or any other failure, is told as it is.
AppError folder_missing(const AppError& error, const std::filesystem::path& root);

}  // namespace kelvarin::core::pipeline
