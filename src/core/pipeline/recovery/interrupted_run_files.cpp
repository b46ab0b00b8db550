#include "core/pipeline/recovery/interrupted_run_files.hpp"

#include "core/deadline_call.hpp"
#include "core/fs/stable_directory_guard.hpp"
#include "core/pipeline/destination/copy_scopes.hpp"
#include "core/pipeline/destination/partial_scope.hpp"
#include "core/pipeline/recovery/own_in_place_file.hpp"
#include "core/pipeline/recovery/recovery.hpp"

#include <cerrno>

namespace kelvarin::core::pipeline {

namespace {

// The text for a file the inspection listed: what the next run to that place does with it.
std::string left_file_text(const CopyRecoveryFile& file)
{
    const std::filesystem::path path(file.path);
    if (file.actual_bytes < file.expected_bytes)
        return half_written_file_text(path);
    if (file.actual_bytes == file.expected_bytes)
        return uncommitted_file_text(path);
    return unproven_unfinished_text(path);
}

Result<std::vector<std::string>> read_scope(const std::filesystem::path& root, const std::string& scope)
{
    std::vector<std::string> texts;
    // A run of this process (a resume, or a retry reusing the scope) owns what is there now.
    if (copy_scope_is_active(scope))
        return texts;
    const auto scope_path = root / std::string(kCopyPartialsDir) / scope;
    auto directory = open_directory_no_follow(scope_path);
    if (directory.is_error())
        return directory.error().os_error() == ENOENT || directory.error().os_error() == ENOTDIR
                   ? Result<std::vector<std::string>>(texts)
                   : directory.error();
    CopyRecoveryInspection inspection;
    // Only transaction records name files under final names: partial files (of a volume that
    // renames without replacing) never held a clip's name.
    for (const auto& entry : TRY(entry_names_at_guard(directory->get()))) {
        if (!(entry.size() >= 15 && entry.starts_with("exclusive-") && entry.ends_with(".json")))
            continue;
        auto token = entry.substr(10, entry.size() - 15);
        // A record that does not read is the recovery's to name when the next run meets it.
        (void)resolve_in_place_record(root, scope_path / entry, token, &inspection, UnfinishedFile::Kept);
    }
    sort_recovery_files(inspection.files);
    for (const auto& file : inspection.files)
        texts.push_back(left_file_text(file));
    return texts;
}

}  // namespace

Result<std::vector<std::string>> files_left_by_interrupted_run(const std::filesystem::path& root,
                                                               const std::string& scope)
{
    return call_with_deadline<std::vector<std::string>>(root.string(), kStorageDeadline,
                                                        [root, scope] { return read_scope(root, scope); });
}

}  // namespace kelvarin::core::pipeline
