/*
 * Keeps a run's files going into the same destination root and scope directory it started with, by
 * comparing device and inode pairs rather than trusting names. On the held road, the first
 * scope_directory call makes the scope, locks its ".owner" and remembers the identities; later
 * calls compare against them and refuse a mismatch. The road by path keeps no directories and
 * instead asks root_to_make_by_path before a file and note_root_by_path once the root exists. Both
 * roads share made_root_, which is set only for a root below the fixed root.
 */
#include "core/pipeline/destination/run_destination.hpp"

#include "core/encoding/uuid.hpp"
#include "core/pipeline/io_failure.hpp"
#include "core/pipeline/destination/partial_scope.hpp"
#include "platform/syscalls.hpp"
#include "platform/volumes/filesystem_type.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

namespace kelvarin::core::pipeline {

namespace {

AppError not_this_runs_scope() { return io_failure(CopyIoKind::InvalidInput, std::string(kDestinationFolderReplacedText)); }

}  // namespace

Result<HeldDirectories*> RunDestination::directories_for_next_file()
{
    TRY(directories_in_place());
    directories_->next_file();
    return &*directories_;
}

Result<HeldDirectories*> RunDestination::directories_in_place()
{
    if (!directories_) {
        // Opened on first use. A round begun before that had no held directories to tell, so it is
        // passed on right after they are made.
        directories_.emplace(TRY(anchor_.root_handle()), anchor_.guard->identity(), held_in_round_, before_making_);
        if (rounds_)
            directories_->begin_round();
    }
    if (made_root_)
        TRY(made_root_holds(directories_->identity_now(anchor_.relative.native())));
    return &*directories_;
}

Result<void> RunDestination::made_root_holds(const Result<FileIdentity>& now) const
{
    if (!now.is_error())
        return *now == *made_root_ ? Result<void>{} : not_this_runs_scope();
    // Deleted while its disk is there: someone is deleting the destination.
    if (now.error().os_error() == ENOENT)
        return folder_missing(now.error(), anchor_.fixed_root);
    // A root that cannot be looked up for another reason cannot be proved to be the run's, so it
    // gets the same answer as a replaced one.
    return io_failure(CopyIoKind::NotFound, std::string(kDestinationFolderReplacedText));
}

Result<bool> RunDestination::root_to_make_by_path() const
{
    auto now = root_identity_by_path();
    if (made_root_) {
        TRY(made_root_holds(now));
        return false;
    }
    if (!now.is_error())
        return false;
    // An empty relative path means the root is the fixed root itself, which is not the run's to
    // make, so its absence is a failure.
    if (now.error().os_error() == ENOENT && !anchor_.relative.empty())
        return true;
    return folder_missing(now.error(), anchor_.fixed_root);
}

Result<void> RunDestination::note_root_by_path()
{
    // Only the first identity is kept; taking a newer one would let a replacement folder pass
    // later checks.
    if (!anchor_.relative.empty() && !made_root_)
        made_root_ = TRY(root_identity_by_path());
    return {};
}

Result<FileIdentity> RunDestination::root_identity_by_path() const
{
    const auto root = anchor_.fixed_root / anchor_.relative;
    struct stat info {};
    // A symbolic link put in the root's place is examined itself, not followed, so its identity
    // differs from the folder's.
    if (platform::sys().fstatat(AT_FDCWD, root.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return AppError::io(errno);
    return FileIdentity{info.st_dev, info.st_ino};
}

std::string RunDestination::next_partial_name(bool after_taken)
{
    constexpr std::uint64_t kLow48 = (std::uint64_t{1} << 48) - 1;
    if (partial_prefix_.empty() || after_taken) {
        auto fresh = Uuid::random_v4().hyphenated();   // "xxxxxxxx-xxxx-4xxx-yxxx-" and 12 hex digits
        // The first 24 characters are 20 hex digits and four hyphens; the 12 digits left are 48
        // bits, which fit the counter.
        partial_prefix_ = fresh.substr(0, 24);
        partial_counter_ = std::stoull(fresh.substr(24), nullptr, 16);
    }
    // One name is made for every file: written into one string of its final size, where a
    // formatted one cost about a thousand instructions, more than the file's write.
    constexpr std::string_view kSuffix = ".kvpart";
    constexpr std::size_t kCounterDigits = 12;
    std::string name(partial_prefix_.size() + kCounterDigits + kSuffix.size(), '\0');
    partial_prefix_.copy(name.data(), partial_prefix_.size());
    // The mask keeps the number at 12 digits: after ffffffffffff comes 000000000000. Digits are
    // filled from the right, so 0x1a gives 00000000001a.
    auto counter = partial_counter_++ & kLow48;
    for (std::size_t digit = kCounterDigits; digit-- > 0; counter >>= 4)
        name[partial_prefix_.size() + digit] = "0123456789abcdef"[counter & 0xF];
    kSuffix.copy(name.data() + partial_prefix_.size() + kCounterDigits, kSuffix.size());
    return name;
}

void RunDestination::begin_round()
{
    rounds_ = true;
    scope_checked_in_round_ = false;
    if (directories_)
        directories_->begin_round();
}

Result<HeldDirectories::Directory> RunDestination::scope_directory(const std::string& scope, ParentFlush flush)
{
    // directories_in_place or directories_for_next_file must have succeeded before, since the held
    // directories are used here unchecked.
    auto& directories = *directories_;
    if (!scope_) {
        auto relative = anchor_.below_fixed_root(fmt::format("{}/{}", kCopyPartialsDir, scope));
        auto made = TRY(directories.open(relative, true,
                                         flush == ParentFlush::ByCaller ? &unflushed_scope_parents_ : nullptr));
        // The destination root exists from here on (made just now when it was missing).
        if (!anchor_.relative.empty())
            made_root_ = TRY(directories.identity_now(anchor_.relative.native()));
        auto owner = TRY(ensure_scope_owner_at(made.fd, scope));
        auto type = platform::system_filesystem_types().type_name(made.fd);
        // Set only after the owner check succeeded, so a failed first call leaves no scope and the
        // next one starts over. An unknown file system type counts as not in memory.
        scope_ = HeldScope{relative, made.identity, owner, !type.is_error() && platform::keeps_files_in_memory(*type)};
        return made;
    }
    auto found = directories.open(scope_->relative, false);
    if (found.is_error()) {
        if (copy_io_kind(found.error()) == CopyIoKind::NotFound)
            return not_this_runs_scope();
        return found.release_error();
    }
    if (found->identity != scope_->directory)
        return not_this_runs_scope();
    // Within a round only the ".owner" lookup is skipped; the directory's identity was still
    // compared above.
    if (scope_checked_in_round_)
        return found;
    struct stat owner {};
    if (platform::sys().fstatat(found->fd, std::string(kScopeOwnerName).c_str(), &owner, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return not_this_runs_scope();
        return AppError::io(errno);
    }
    if (!S_ISREG(owner.st_mode) || FileIdentity{owner.st_dev, owner.st_ino} != scope_->owner)
        return not_this_runs_scope();
    // Stays false when no round was ever begun, so the ".owner" is then looked up for each file.
    scope_checked_in_round_ = rounds_;
    return found;
}

}  // namespace kelvarin::core::pipeline
