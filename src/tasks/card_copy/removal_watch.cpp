/*
 * Decides from three signs whether a destination is being deleted while the run uses it. The
 * constructor records which reports folders exist, and the copy's outcome later adds the folders
 * that files landed in and any vanished-folder failure. The final question then looks on the disk
 * for the recorded folders.
 */
#include "tasks/card_copy/removal_watch.hpp"

#include "core/fs/vanished_folder.hpp"

#include <algorithm>
#include <cerrno>
#include <set>
#include <string_view>
#include <sys/stat.h>

namespace kelvarin::tasks {

namespace {

using Tag = core::pipeline::DestOutcome::Tag;

// Nothing at `folder` below `root` any more (a folder that is something else now is another matter).
bool gone(const std::filesystem::path& root, std::string_view folder)
{
    struct stat info {};
    // `lstat` does not follow a link, so a dangling one still counts as present. ENOTDIR means a
    // parent is no longer a folder; other errors, such as a refused access, do not prove the
    // folder gone.
    return ::lstat((root / folder).c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

}  // namespace

RemovalWatch::RemovalWatch(const CopyJob& job) : job_(job), reports_seen_(job.destinations.size(), false)
{
    if (!job.reports_dir)
        return;
    for (std::size_t i = 0; i < job.destinations.size(); ++i) {
        struct stat info {};
        reports_seen_[i] =
            ::lstat((job.destinations[i].path / *job.reports_dir).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
}

void RemovalWatch::note_copy(const core::pipeline::CopyOutcome& outcome)
{
    // Replaces what an earlier call noted instead of adding to it.
    const auto k = job_.destinations.size();
    published_folders_.assign(k, {});
    copy_met_vanished_.assign(k, false);
    for (std::size_t i = 0; i < k; ++i) {
        // A card's files come folder by folder: most are in the folder of the file before them.
        std::set<std::string_view> seen;
        std::string_view last;
        for (const auto& file : outcome.files) {
            if (i >= file.outcomes.size())
                continue;
            const auto& at = file.outcomes[i];
            if (at.tag == Tag::Failed && core::is_vanished_folder_text(at.text.view()))
                copy_met_vanished_[i] = true;
            // The text is a path only where the file landed, which is checked below before its
            // folder is used. A file directly at the root gives no folder to watch.
            const auto path = at.text.view();
            const auto slash = path.rfind('/');
            if (!at.landed() || slash == std::string_view::npos || path.substr(0, slash) == last)
                continue;
            last = path.substr(0, slash);
            // The set catches a folder met again after another one. The kept strings are copies,
            // so they do not depend on the outcome.
            if (seen.insert(last).second)
                published_folders_[i].emplace_back(last);
        }
    }
}

bool RemovalWatch::being_removed(std::size_t i) const
{
    // Before the copy's outcome is noted these lists are empty, and only the reports folder can
    // tell.
    if (i < copy_met_vanished_.size() && copy_met_vanished_[i])
        return true;
    const auto& root = job_.destinations.at(i).path;
    if (job_.reports_dir && reports_seen_.at(i) && gone(root, *job_.reports_dir))
        return true;
    return i < published_folders_.size() &&
           std::any_of(published_folders_[i].begin(), published_folders_[i].end(),
                       [&root](const std::string& folder) { return gone(root, folder); });
}

}  // namespace kelvarin::tasks
