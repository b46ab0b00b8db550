#pragma once
// Publishing a partial file under its final name without ever replacing anything: a no-replace
// rename, or where the volume cannot, a hard link and the removal of the partial name; an unnamed
// partial, by a link of its descriptor. After
// the publish every directory involved and the file itself are compared again by identity, so
// a directory swapped meanwhile is reported rather than trusted.

#include "core/fs/parent_flush.hpp"
#include "core/fs/anchored_files.hpp"
#include "core/pipeline/destination/destination_anchor.hpp"
#include "core/pipeline/destination/held_directories.hpp"
#include "result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::core::pipeline {

// The two directories of one publish, taken from the run's held directories.
class FixedRenameParents {
public:
    // Checks both paths (relative to the fixed root, as text: see HeldDirectories) and looks up
    // both parents in `directories`.
    static Result<FixedRenameParents> open_held(HeldDirectories& directories, std::string_view partial,
                                                std::string_view final_path, FileIdentity expected);

    std::string partial_parent;
    std::string final_parent;
    std::string partial_name;
    std::string final_name;
    FileIdentity expected;
    HeldDirectories::Directory partial_dir;
    std::optional<HeldDirectories::Directory> final_dir;   // none when both parents are one directory

    const HeldDirectories::Directory& final_directory() const { return final_dir ? *final_dir : partial_dir; }
};

// Whether the two folders are flushed right after the rename, or by the caller, once for many
// files renamed into them (it answers them for that).

// Whether the root and both folders are looked up again right after the rename, or by the caller,
// once for many files renamed into them (with `check_root_in_place` and `check_folder_in_place`).
enum class FolderCheck { Now, ByCaller };

// `published` turns true the moment the final name exists; failures after that are still
// reported (fatal for the destination). Both paths relative to the anchor's fixed root, as text.
Result<FixedRenameParents> install_partial_no_replace_held(const DestinationAnchor& anchor,
                                                           HeldDirectories& directories,
                                                           std::string_view partial,
                                                           std::string_view final_path,
                                                           FileIdentity expected, bool& published,
                                                           ParentFlush flush = ParentFlush::Now,
                                                           FolderCheck check = FolderCheck::Now);

// The folder an unnamed partial was linked into, relative to the fixed root as text.
struct LinkedParent {
    std::string parent;
    HeldDirectories::Directory directory;
};

// Publishes the unnamed partial open at `file` under `final_path` (relative to the fixed root) by
// a link that never replaces, through the held folder: a name taken meanwhile is the same conflict
// as a rename's. Then, as above, the folder's flush and the looks at the root and the folder
// (now or by the caller) and the proof that the name holds the file. The partial itself needs no
// look: no path leads to it, so nothing can have replaced it.
Result<LinkedParent> link_unnamed_no_replace_held(const DestinationAnchor& anchor, HeldDirectories& directories,
                                                  int file, std::string_view final_path, FileIdentity expected,
                                                  bool& published, ParentFlush flush = ParentFlush::Now,
                                                  FolderCheck check = FolderCheck::Now);

// The fixed root opened again by its path must be the directory the run pinned.
Result<void> check_root_in_place(const DestinationAnchor& anchor);

// The folder `relative` names now (looked up by name from the root) must be `identity`, the one a
// rename used; `replaced_text` says otherwise. `found`: as HeldDirectories::identity_now takes it.
Result<void> check_folder_in_place(const HeldDirectories& directories, std::string_view relative,
                                   FileIdentity identity, std::string_view replaced_text,
                                   HeldDirectories::FoundInPlace* found = nullptr);

inline constexpr std::string_view kPartialFolderReplacedText = "临时文件父目录在发布期间被替换";
inline constexpr std::string_view kFinalFolderReplacedText = "目的地父目录在发布期间被替换，正式文件未出现在计划路径";

// The text of the conflict signal: the final name was created by someone else.
inline constexpr std::string_view kFinalNameTakenText = "目标文件在传输期间出现，已拒绝覆盖";

}  // namespace kelvarin::core::pipeline
