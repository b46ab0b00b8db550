#include "core/pipeline/recovery/interrupted_run_files.hpp"

#include "core/deadline_call.hpp"
#include "core/device/volume_queries.hpp"
#include "core/fs/stable_directory_guard.hpp"
#include "core/pipeline/destination/copy_scopes.hpp"
#include "core/pipeline/destination/partial_scope.hpp"
#include "core/pipeline/recovery/own_in_place_file.hpp"
#include "core/pipeline/recovery/recovery.hpp"

#include <cerrno>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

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

// Sentences of one run are joined as its stored ends join them.
constexpr std::string_view kJoiner = "；";

Result<std::vector<std::string>> read_scope(const std::filesystem::path& root, const std::string& scope)
{
    std::vector<std::string> texts;
    // An unplugged disk takes the root along and brings back what it held: only a root gone from a
    // disk that is there is gone with what the run left in it.
    struct stat info {};
    if (::lstat(root.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR) &&
        !device::mount_available_for_path(root))
        return AppError::other(fmt::format("{} 所在的磁盘未连接", root.string()));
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

std::string sentences_to_tell(const LeftByInterruptedRun& left, std::string_view told_before)
{
    if (!left.every_destination_answered && !told_before.empty())
        return std::string(told_before);
    return fmt::format("{}", fmt::join(left.texts, kJoiner));
}

std::string retold_message(std::string_view message, std::string_view told_before, std::string_view told_now)
{
    // Only whole sentences go: the text before them ends where a joiner does.
    auto without = [&message](std::string_view told) {
        if (told.empty() || !message.ends_with(told))
            return false;
        auto rest = message.substr(0, message.size() - told.size());
        if (!rest.empty() && !rest.ends_with(kJoiner))
            return false;
        if (!rest.empty())
            rest.remove_suffix(kJoiner.size());
        message = rest;
        return true;
    };
    if (!without(told_before))
        without(told_now);
    std::string retold(message);
    if (!retold.empty() && !told_now.empty())
        retold += kJoiner;
    retold += told_now;
    return retold;
}

}  // namespace kelvarin::core::pipeline
