#include "core/pipeline/destination/held_directories.hpp"

#include "core/descriptor_budget.hpp"
#include "core/fs/path_rules.hpp"
#include "core/fs/vanished_folder.hpp"
#include "core/pipeline/descriptor_ops.hpp"
#include "core/pipeline/io_failure.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace kelvarin::core::pipeline {

using platform::sys;

namespace {

// A card's files come folder by folder, so a few held directories serve a whole run; the bound
// keeps a tree of many folders from taking every descriptor the process may open.
constexpr std::size_t kMaxHeld = 64;

Result<struct stat> entry_at(int dir, std::string_view name)
{
    struct stat info {};
    if (sys().fstatat(dir, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return AppError::io(errno);
    return info;
}

FileIdentity identity_in(const struct stat& info) { return {info.st_dev, info.st_ino}; }

// The names of a folder's path below the root, front to back, each with the path up to it (the
// folder's key among those held): views of the one text, so that walking a file's folders for
// each file makes no string per name. A "/" at either end or doubled leaves an empty name.
class FolderNames {
public:
    explicit FolderNames(std::string_view relative) : relative_(relative), start_(relative.empty() ? kDone : 0) {}

    // Moves to the next name; false past the last one.
    bool next()
    {
        if (start_ == kDone)
            return false;
        const auto slash = relative_.find('/', start_);
        end_ = slash == std::string_view::npos ? relative_.size() : slash;
        name_ = relative_.substr(start_, end_ - start_);
        start_ = slash == std::string_view::npos ? kDone : slash + 1;
        return true;
    }

    std::string_view name() const { return name_; }
    std::string_view key() const { return relative_.substr(0, end_); }
    bool last() const { return start_ == kDone; }
    // The names from the current one on.
    std::string_view rest() const { return relative_.substr(end_ - name_.size()); }

private:
    static constexpr std::size_t kDone = std::string_view::npos;
    std::string_view relative_;
    std::size_t start_;
    std::size_t end_ = 0;
    std::string_view name_;
};

}  // namespace

void HeldDirectories::forget_from(std::string_view key)
{
    recent_ = {};
    auto prefix = std::string(key) + "/";
    for (auto it = held_.lower_bound(key); it != held_.end() && (it->first == key || it->first.starts_with(prefix));) {
        dropped_.push_back(std::move(it->second.fd));
        it = held_.erase(it);
    }
}

void HeldDirectories::forget_used_below(std::string_view key)
{
    auto prefix = std::string(key) + "/";
    for (auto it = used_.lower_bound(prefix); it != used_.end() && it->starts_with(prefix);)
        it = used_.erase(it);
}

std::size_t HeldDirectories::in_round_share(std::size_t destinations)
{
    return share_per_destination(descriptor_budget(kInRoundDescriptors), destinations, kMaxHeld);
}

void HeldDirectories::next_file()
{
    dropped_.clear();
    if (held_.size() < kMaxHeld)
        return;
    // A batch's folders are written into in one round and renamed into in the next: those of older
    // rounds go. Within a round no folder gets older, so one pass per round finds them all (a pass
    // per file would look at every folder held, hundreds in a deep tree, for each file).
    if (round_ != 0 && pruned_in_round_ != round_) {
        if (std::erase_if(held_, [&](const auto& entry) { return entry.second.checked_in_round + 1 < round_; }) != 0)
            recent_ = {};
        pruned_in_round_ = round_;
    }
    if (round_ == 0 || held_.size() >= in_round_bound_) {
        held_.clear();
        recent_ = {};
    }
}

void HeldDirectories::begin_round() { ++round_; }

Result<HeldDirectories::Directory> HeldDirectories::open(std::string_view relative, bool create,
                                                         std::vector<Unflushed>* unflushed)
{
    if (create && !has_only_normal_names(relative))
        return io_failure(CopyIoKind::InvalidInput, "目的地相对路径含有不安全组件");
    // A look-up marks every folder on its path as found in its round, and a folder let go takes
    // those below it along: a folder trusted in this round has every folder above it trusted too,
    // so the walk down to it would only find each of them in turn. (Its names passed the checks
    // below when it was first opened.)
    if (const auto* held = found_in_round_recently(relative))
        return Directory{held->fd.get(), held->identity};
    Directory current{root_.get(), root_identity_};
    for (FolderNames names(relative); names.next();) {
        const auto name = names.name();
        if (!create && !is_plain_name(name))
            return io_failure(CopyIoKind::InvalidInput, "目的地父目录含有不安全路径组件");
        if (name.find('\0') != std::string_view::npos)
            return io_failure(CopyIoKind::InvalidInput, create ? "目的地目录名含空字节" : "目的地父目录名称含空字符");
        if (auto held = held_.find(names.key()); held != held_.end()) {
            if (round_ != 0 && held->second.checked_in_round == round_) {
                current = {held->second.fd.get(), held->second.identity};
                continue;
            }
            auto found = entry_at(current.fd, name);
            if (found && S_ISDIR(found->st_mode) && identity_in(*found) == held->second.identity) {
                held->second.checked_in_round = round_;
                current = {held->second.fd.get(), held->second.identity};
                continue;
            }
            forget_from(names.key());
            // Another folder in its place: the run follows the path into it, where nothing is its
            // own yet (the folders it used below the old one went with it).
            if (found)
                forget_used_below(names.key());
        }
        const std::string opened_name(name);
        // A folder this run used, missing now, was removed meanwhile: never made again.
        const auto missing = [&]() -> Result<void> {
            if (used_.contains(names.key()))
                return vanished_folder_error();
            if (before_making_)
                if (auto proven = before_making_(); proven.is_error())
                    return app_error_as_io(proven.error());
            return {};
        };
        bool made = false;
        auto opened = create ? open_or_create_directory_at(current.fd, opened_name, &made,
                                                           unflushed ? ParentFlush::ByCaller : ParentFlush::Now, missing)
                             : open_directory_at(current.fd, opened_name);
        if (!create && opened.is_error() && opened.error().os_error() == ENOENT && used_.contains(names.key()))
            return vanished_folder_error();
        // A file or a link where a folder of the plan goes: named, and left as it is.
        if (create && opened.is_error() && (opened.error().os_error() == ENOTDIR || opened.error().os_error() == ELOOP))
            return folder_place_taken(names.key(), opened.error().os_error());
        auto fd = TRY(std::move(opened));
        if (made && unflushed) {
            // Kept for the caller's flush; without a descriptor to keep, flushed now instead.
            if (auto kept = duplicate_descriptor(current.fd); !kept.is_error())
                unflushed->push_back({kept.release_value(), current.identity});
            else
                TRY(platform::full_sync(current.fd));
        }
        current = {fd.get(), TRY(identity_of(fd.get()))};
        if (!used_.contains(names.key()))
            used_.emplace(names.key());
        held_.emplace(std::string(names.key()), Held{std::move(fd), current.identity, round_, made});
    }
    return current;
}

const HeldDirectories::Held* HeldDirectories::found_in_round(std::string_view relative) const
{
    if (round_ == 0 || relative.empty())
        return nullptr;
    auto held = held_.find(relative);
    return held != held_.end() && held->second.checked_in_round == round_ ? &held->second : nullptr;
}

const HeldDirectories::Held* HeldDirectories::found_in_round_recently(std::string_view relative)
{
    if (round_ == 0 || relative.empty())
        return nullptr;
    const auto in_round = [&](const Held& held) { return held.checked_in_round == round_ ? &held : nullptr; };
    for (const auto* entry : recent_)
        if (entry && entry->first == relative)
            return in_round(entry->second);
    auto held = held_.find(relative);
    if (held == held_.end())
        return nullptr;
    recent_ = {&*held, recent_[0]};
    return in_round(held->second);
}

std::optional<int> HeldDirectories::trusted_in_round(std::string_view relative) const
{
    const auto* held = found_in_round(relative);
    return held ? std::optional<int>(held->fd.get()) : std::nullopt;
}

bool HeldDirectories::made_by_run(std::string_view relative) const
{
    auto held = held_.find(relative);
    return !relative.empty() && held != held_.end() && held->second.made;
}

Result<FileIdentity> HeldDirectories::identity_now(std::string_view relative, FoundInPlace* found_before) const
{
    int current = root_.get();
    for (FolderNames names(relative); names.next();) {
        const auto key = names.key();
        auto held = held_.find(key);
        if (held != held_.end() && found_before && found_before->contains(key)) {
            if (names.last())
                return held->second.identity;
            current = held->second.fd.get();
            continue;
        }
        auto looked = entry_at(current, names.name());
        if (looked.is_error())
            return looked.error().os_error() == ENOENT && used_.contains(key) ? vanished_folder_error()
                                                                              : looked.release_error();
        const auto found = *looked;
        if (!S_ISDIR(found.st_mode))
            return AppError::io(S_ISLNK(found.st_mode) ? ELOOP : ENOTDIR);
        const bool in_place = held != held_.end() && held->second.identity == identity_in(found);
        if (in_place && found_before)
            found_before->emplace(key);
        if (names.last())
            return identity_in(found);
        if (!in_place) {
            // Not held as it stands now: the rest of the path is looked at through a fresh open.
            auto opened = TRY(open_directory_beneath(current, std::filesystem::path(names.rest())));
            return identity_of(opened.get());
        }
        current = held->second.fd.get();
    }
    return root_identity_;
}

}  // namespace kelvarin::core::pipeline
