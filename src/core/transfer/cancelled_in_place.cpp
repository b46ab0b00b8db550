#include "core/transfer/cancelled_in_place.hpp"

#include "core/deadline_call.hpp"
#include "core/encoding/lossy_utf8.hpp"
#include "core/fs/anchored_files.hpp"
#include "core/fs/path_resolution.hpp"
#include "core/fs/stable_directory_guard.hpp"
#include "core/pipeline/descriptor_ops.hpp"
#include "core/pipeline/destination/partial_scope.hpp"
#include "core/pipeline/recovery/recovery.hpp"
#include "core/pipeline/writers/exclusive_state.hpp"
#include "platform/volumes/filesystem_type.hpp"

#include <cerrno>
#include <fmt/format.h>
#include <sys/stat.h>

namespace kelvarin::core::transfer {

namespace fs = std::filesystem;

namespace {

struct Recorded {
    fs::path path;
    std::uint64_t expected_size = 0;
    std::string token;   // the run's own, which its mark on the file carries
};

// The files the run's transaction records name that are there now: those the run had made under
// their final names and not finished. A record that cannot be read is left to the recovery, which
// names it.
Result<std::vector<Recorded>> recorded_files(const fs::path& root, const std::string& scope)
{
    std::vector<Recorded> found;
    const auto scope_path = root / std::string(pipeline::kCopyPartialsDir) / scope;
    auto directory = open_directory_no_follow(scope_path, "凯林事务目录");
    if (directory.is_error())
        return directory.error().os_error() == ENOENT ? Result<std::vector<Recorded>>(found) : directory.error();
    for (const auto& name : TRY(entry_names_at_guard(directory->get()))) {
        if (!(name.starts_with("exclusive-") && name.ends_with(".json")))
            continue;
        auto text = read_small_file_beneath(scope_path, name, "ExFAT 事务记录", pipeline::kExclusiveRecordLimit);
        if (text.is_error() || !*text || (*text)->empty())
            continue;
        auto intent = pipeline::ExclusivePublishIntent::parse(**text);
        if (intent.is_error())
            continue;
        auto path = checked_join(root, intent->relative_path, "ExFAT 中断文件");
        struct stat info {};
        if (path.is_error() || ::lstat(path->c_str(), &info) != 0)
            continue;
        found.push_back({path.release_value(), intent->expected_size, intent->token});
    }
    return found;
}

// What the clearing left of one recorded file, for the user: nothing to say of a file it finished
// (whole, its mark gone, as a commit leaves it).
std::optional<std::string> what_became_of(const Recorded& file)
{
    struct stat info {};
    if (::lstat(file.path.c_str(), &info) != 0 && errno == ENOENT)
        return cancelled_write_removed_text(file.path);
    auto opened = pipeline::open_regular_file_no_follow(file.path, false);
    std::optional<pipeline::ExclusivePublishState> mark;
    if (!opened.is_error())
        if (auto state = pipeline::exclusive_publish_state(opened->get()); !state.is_error())
            mark = *state;
    const bool whole = static_cast<std::uint64_t>(info.st_size) == file.expected_size;
    if (!opened.is_error() && !mark && whole)
        return std::nullopt;
    if (whole)
        return pipeline::uncommitted_file_text(file.path);
    // Only a file still carrying this run's mark is the run's own, which the next run writes again;
    // any other is the user's to look at.
    const bool own = mark && mark->token == file.token;
    return own ? pipeline::half_written_file_text(file.path) : pipeline::unproven_unfinished_text(file.path);
}

}  // namespace

std::string cancelled_write_removed_text(const fs::path& path)
{
    return fmt::format("{} 上没写完的文件“{}”已删除，下次运行会重新拷贝它", platform::filesystem_display_name_at(path),
                       lossy_utf8(path.native()));
}

std::vector<std::string> clear_cancelled_writes(const fs::path& root, const std::string& scope)
{
    auto cleared = call_with_deadline<std::vector<std::string>>(
        root.string(), kStorageDeadline, [root, scope]() -> Result<std::vector<std::string>> {
            auto recorded = TRY(recorded_files(root, scope));
            auto cleared = pipeline::clear_finished_scope(root, scope, pipeline::UnfinishedFile::Removed);
            std::vector<std::string> texts;
            for (const auto& file : recorded)
                if (auto text = what_became_of(file))
                    texts.push_back(std::move(*text));
            if (cleared.is_error())
                texts.push_back(cleared.error().message());
            return texts;
        });
    if (cleared.is_error())
        return {cleared.error().message()};
    return cleared.release_value();
}

}  // namespace kelvarin::core::transfer
