#pragma once
// Publishing a partial file under its final name without ever replacing anything: a no-replace
// rename, or where the volume cannot, a hard link and the removal of the partial name. After
// the publish every directory involved and the file itself are compared again by identity, so
// a directory swapped meanwhile is reported rather than trusted.

#include "core/fs/anchored_files.hpp"
#include "core/pipeline/destination_anchor.hpp"
#include "platform/unique_fd.hpp"
#include "result.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace kelvarin::core::pipeline {

class FixedRenameParents {
public:
    // Takes `root` (a descriptor of `root_path`) and opens both parents beneath it.
    static Result<FixedRenameParents> open_anchored(platform::UniqueFd root, const std::filesystem::path& root_path,
                                                    const std::filesystem::path& partial,
                                                    const std::filesystem::path& final_path, FileIdentity expected);

    std::filesystem::path root_path;
    std::filesystem::path partial_parent;
    std::filesystem::path final_parent;
    std::string partial_name;
    std::string final_name;
    FileIdentity expected;
    platform::UniqueFd root;
    platform::UniqueFd partial_dir;
    std::optional<platform::UniqueFd> final_dir;   // none when both parents are one directory

    int final_dir_fd() const { return final_dir ? final_dir->get() : partial_dir.get(); }
};

// `published` turns true the moment the final name exists; failures after that are still
// reported (fatal for the destination).
Result<void> install_partial_no_replace_at(FixedRenameParents& parents, bool& published);

// Both paths relative to the anchor's fixed root.
Result<void> install_partial_no_replace_anchored(const DestinationAnchor& anchor, const std::filesystem::path& partial,
                                                 const std::filesystem::path& final_path, FileIdentity expected,
                                                 bool& published);

// The text of the conflict signal: the final name was created by someone else.
inline constexpr std::string_view kFinalNameTakenText = "目标文件在传输期间出现，已拒绝覆盖";

}  // namespace kelvarin::core::pipeline
