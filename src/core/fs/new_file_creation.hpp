#pragma once
// Creating new files beneath a destination root without replacing anything: the missing
// directories on the way are created one level at a time and made durable, links and
// non-directories on the way are refused, and the file itself is created exclusively.

#include "core/fs/anchored_files.hpp"
#include "core/fs/directory_durability.hpp"
#include "platform/unique_fd.hpp"
#include "result.hpp"

#include <filesystem>
#include <functional>
#include <string_view>

namespace kelvarin::core {

// Prepares the directories for `rel` beneath `root` and answers root joined with `rel`. A
// missing root is created with its missing ancestors when `create_root` is set (and is not
// flushed into its own parent), else refused with "的根目录不存在". Every directory below the root
// on the way is created when missing and flushed into its parent (through `cache`, when given); a
// missing one the cache says this run used already is refused (vanished_folder.hpp).
Result<std::filesystem::path> prepare_output_path_with_root_policy(const std::filesystem::path& root,
                                                                   std::string_view rel, std::string_view label,
                                                                   bool create_root, DirectoryDurabilityCache* cache);

// Makes every folder of `rel` beneath `root` (which must exist) that is missing, one level at a
// time, each flushed into its parent.
Result<void> make_folders_beneath(const std::filesystem::path& root, std::string_view rel, std::string_view label);

// Writes a small file that must never replace anything (manifests, snapshots, reports) beneath a
// root that must already exist: written and flushed before it takes its name, so a stop never
// leaves a short file there (where the volume cannot, created exclusively at its name and
// removed again when writing fails), then its directory flushed. An existing file is the
// AlreadyExists error "已经存在，不能覆盖". Answers the final path. `mode`: see anchored_files.hpp.
Result<std::filesystem::path> create_new_at_existing_root(const std::filesystem::path& root, std::string_view rel,
                                                          std::string_view label, std::string_view bytes,
                                                          mode_t mode = kPrivateFileMode);

// Writes the whole content into the new file's descriptor; an error leaves no file behind.
using NewFileContent = std::function<Result<void>(int fd)>;
// The same for a file too large to hold in memory at once: `content` writes it in pieces.
Result<std::filesystem::path> create_new_at_existing_root(const std::filesystem::path& root, std::string_view rel,
                                                          std::string_view label, const NewFileContent& content,
                                                          mode_t mode = kPrivateFileMode);

// The same in a folder that must already be there: no folder on the way is made, and a missing
// one fails as NotFound. For what a run writes beside what it published, where a folder gone
// means someone is deleting the destination.
Result<std::filesystem::path> create_new_in_existing_folder(const std::filesystem::path& root, std::string_view rel,
                                                            std::string_view label, std::string_view bytes,
                                                            mode_t mode = kPrivateFileMode);
Result<std::filesystem::path> create_new_in_existing_folder(const std::filesystem::path& root, std::string_view rel,
                                                            std::string_view label, const NewFileContent& content,
                                                            mode_t mode = kPrivateFileMode);

struct CreatedFile {
    platform::UniqueFd file;      // open for writing; writing and flushing it are the caller's
    std::filesystem::path path;
};
// What becomes of a folder missing on the way to a new file.
enum class MissingFolders {
    Make,     // made, one level at a time
    Refuse,   // a NotFound failure: the caller made or found every folder before
};
// The copy engine's destination file written under its final name, a media file (shared mode):
// the root is created when missing only with `create_root`, its folders as `missing` says, with
// the run's cache deciding which directory entries still need a flush. A directory the cache says
// the run used already is not made again: it was removed meanwhile (vanished_folder.hpp).
Result<CreatedFile> create_new_file_with_cache(const std::filesystem::path& root, std::string_view rel,
                                               DirectoryDurabilityCache& cache, bool create_root = true,
                                               MissingFolders missing = MissingFolders::Make);

}  // namespace kelvarin::core
