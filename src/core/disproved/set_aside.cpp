#include "core/disproved/set_aside.hpp"

#include "core/fs/anchored_files.hpp"
#include "core/log.hpp"
#include "core/mhl/file_hash.hpp"
#include "core/pipeline/copy_run.hpp"
#include "core/test_point.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>

namespace kelvarin::core::disproved {

namespace {

using Found = DisprovedMet::Found;

auto set_aside_logger() { return log_target("kelvarin_lib::core::disproved"); }

// What the file under a name is, as far as telling it unchanged goes: the same file, the same size
// and the same modification time before the hash and once it is moved.
struct Seen {
    FileIdentity identity;
    bool regular = false;
    off_t size = 0;
    timespec modified{};
    bool same_as(const Seen& other) const
    {
        return identity == other.identity && size == other.size && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

Result<Seen> seen_at(int fd)
{
    struct stat info {};
    if (platform::sys().fstat(fd, &info) != 0)
        return AppError::io(errno);
    return Seen{{info.st_dev, info.st_ino}, S_ISREG(info.st_mode), info.st_size, info.st_mtim};
}

std::string leaf_name(std::string_view rel)
{
    const auto slash = rel.rfind('/');
    return std::string(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
}

std::string sibling_path(std::string_view rel, std::string_view name)
{
    const auto slash = rel.rfind('/');
    std::string path(slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash + 1));
    return path + std::string(name);
}

// The regular file `name` in `dir` hashed, without following a link; nothing when there is none.
Result<std::optional<std::uint64_t>> digest_of(int dir, const std::string& name)
{
    platform::UniqueFd file(platform::sys().openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
    if (file.get() < 0)
        return errno == ENOENT || errno == ELOOP ? Result<std::optional<std::uint64_t>>(std::nullopt)
                                                  : Result<std::optional<std::uint64_t>>(AppError::io(errno));
    const auto seen = TRY(seen_at(file.get()));
    if (!seen.regular)
        return std::optional<std::uint64_t>();
    return std::optional<std::uint64_t>(TRY(mhl::xxh64_of_reader(std::move(file))));
}

// Moves `name` in `dir` to the first free "<stem>_verify-failed-<n>" name there, never replacing
// anything, each name noted through `noting` before the rename is tried; answers the name it took.
// Where the volume cannot rename without replacing, the file gets the new name as a hard link
// first and loses the old one only while it is still this file.
Result<std::string> move_aside(int dir, const std::string& name, const FileIdentity& identity,
                               const std::function<Result<void>(const std::string&)>& noting)
{
    for (int n = 1;; n = n == pipeline::kNumberedConflictNames ? 0 : n + 1) {
        const std::string candidate = pipeline::tagged_sibling(name, kVerifyFailedTag, n).native();
        struct stat taken {};
        if (n != 0 && platform::sys().fstatat(dir, candidate.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        TRY(noting(candidate));
        auto renamed = platform::rename_no_replace(dir, name.c_str(), dir, candidate.c_str());
        if (renamed.is_error()) {
            if (renamed.error().os_error() == EEXIST && n != 0)
                continue;
            return renamed.error();
        }
        if (*renamed == platform::NoReplaceRename::Renamed)
            return candidate;
        if (platform::sys().linkat(dir, name.c_str(), dir, candidate.c_str(), 0) != 0) {
            if (errno == EEXIST && n != 0)
                continue;
            return AppError::io(errno);
        }
        remove_temporary_if_same(dir, name, identity);
        struct stat info {};
        if (platform::sys().fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            return AppError::io(EEXIST);   // the old name could not be let go: both names hold it
        return candidate;
    }
}

class Meeting {
public:
    Meeting(const std::filesystem::path& root, const DisprovedCopy& copy, const DisprovedJournal* journal)
        : root_(root), journal_(journal)
    {
        met_.copy = copy;
    }

    DisprovedMet meet()
    {
        const auto& copy = met_.copy;
        auto parent = open_parent_beneath(root_, copy.rel_path, "校验不符的副本");
        if (parent.is_error()) {
            const int error = parent.error().os_error();
            return error == ENOENT || error == ENOTDIR ? gone() : kept(parent.error().message());
        }
        parent_ = std::move(*parent);
        if (copy.set_aside_made) {
            if (!set_aside_before(*copy.set_aside_as))
                return gone();
            // Noted again as this run's: the end of this run names it however the run ends, a kill
            // included, as an end of the run that moved it did.
            if (auto noted = note({copy.set_aside_as, true}); noted.is_error())
                set_aside_logger()->warn("校验不符的副本的另存没能记下:{}", noted.error().message());
            return end(Found::SetAsideBefore, copy.set_aside_as);
        }
        const std::string name = leaf_name(copy.rel_path);
        platform::UniqueFd file(platform::sys().openat(parent_.get(), name.c_str(),
                                                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
        if (file.get() < 0) {
            // A link under the name is no copy of the program's: it stays.
            const int error = errno;
            return error == ENOENT ? gone() : error == ELOOP ? end(Found::ChangedAgain) : kept(AppError::io(error).message());
        }
        auto before = seen_at(file.get());
        if (before.is_error())
            return kept(before.error().message());
        if (!before->regular)
            return end(Found::ChangedAgain);
        platform::UniqueFd reader(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
        if (reader.get() < 0)
            return kept(AppError::io(errno).message());
        auto digest = mhl::xxh64_of_reader(std::move(reader));
        if (digest.is_error())
            return kept(digest.error().message());
        if (copy.finding == Finding::SourceReadTwice)
            return end(*digest == copy.source ? Found::TwoReads : Found::ChangedAgain);
        if (*digest != copy.found) {
            // Moved and put right by a run that stopped before it noted the move as made.
            if (auto earlier = pending_set_aside())
                return end(Found::SetAsideBefore, *earlier);
            return end(*digest == copy.source ? Found::HoldsSource : Found::ChangedAgain);
        }
        auto moved = move_aside(parent_.get(), name, before->identity,
                                [&](const std::string& as) { return note({sibling_path(copy.rel_path, as), false}); });
        if (moved.is_error()) {
            (void)note({});   // the name noted was not taken
            return kept(moved.error().message());
        }
        const auto as = sibling_path(copy.rel_path, *moved);
        // Changed or replaced between the hash and the move: what now bears the set-aside name is not
        // proven the damaged copy, and the verdict says so instead of naming it one.
        auto after = seen_at(file.get());
        struct stat moved_info {};
        const bool same_file =
            platform::sys().fstatat(parent_.get(), moved->c_str(), &moved_info, AT_SYMLINK_NOFOLLOW) == 0 &&
            FileIdentity{moved_info.st_dev, moved_info.st_ino} == before->identity;
        if (after.is_error() || !before->same_as(*after) || !same_file) {
            (void)note({});
            set_aside_logger()->warn("校验不符的副本在另存时又有变化:{} → {}", copy.rel_path, as);
            return end(Found::ChangedAsMoved, as);
        }
        if (auto synced = platform::full_sync(parent_.get()); synced.is_error())
            set_aside_logger()->warn("另存校验不符的副本后刷盘失败:{}", synced.error().message());
        if (auto noted = note({as, true}); noted.is_error())
            set_aside_logger()->warn("另存校验不符的副本后没能记下:{}:{}", as, noted.error().message());
        test_point("disproved-copy-set-aside");
        return end(Found::SetAside, as);
    }

private:
    DisprovedMet end(Found found, std::optional<std::string> as = std::nullopt)
    {
        met_.found = found;
        met_.set_aside_as = std::move(as);
        if (met_.kept())
            set_aside_logger()->warn("校验不符的副本原样保留:{}", met_.copy.rel_path);
        return std::move(met_);
    }
    DisprovedMet kept(std::string error)
    {
        met_.error = std::move(error);
        return end(Found::NotMoved);
    }
    DisprovedMet gone()
    {
        if (auto earlier = parent_.get() >= 0 ? pending_set_aside() : std::nullopt)
            return end(Found::SetAsideBefore, *earlier);
        return end(Found::Gone);
    }
    Result<void> note(const SetAsideNote& note) const
    {
        return journal_ && *journal_ ? (*journal_)(met_.copy, note) : Result<void>();
    }
    // A file stands at the set-aside name `as` (below the root).
    bool set_aside_before(const std::string& as) const
    {
        struct stat info {};
        return platform::sys().fstatat(parent_.get(), leaf_name(as).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISREG(info.st_mode);
    }
    // The set-aside name an earlier run noted before its rename, when the copy proven wrong stands
    // there (noted now as made); nothing when it does not.
    std::optional<std::string> pending_set_aside() const
    {
        const auto& copy = met_.copy;
        if (!copy.set_aside_as || copy.set_aside_made)
            return std::nullopt;
        auto digest = digest_of(parent_.get(), leaf_name(*copy.set_aside_as));
        if (digest.is_error() || *digest != copy.found)
            return std::nullopt;
        if (auto noted = note({copy.set_aside_as, true}); noted.is_error())
            set_aside_logger()->warn("校验不符的副本的另存没能记下:{}", noted.error().message());
        return copy.set_aside_as;
    }

    const std::filesystem::path& root_;
    const DisprovedJournal* journal_;
    platform::UniqueFd parent_;
    DisprovedMet met_;
};

}  // namespace

DisprovedMet meet_disproved_copy(const std::filesystem::path& root, const DisprovedCopy& copy,
                                 const DisprovedJournal* journal)
{
    return Meeting(root, copy, journal).meet();
}

std::vector<DisprovedMet> meet_disproved_copies(const pipeline::CopyPlan& plan, const std::vector<bool>& skipped)
{
    std::vector<DisprovedMet> met;
    if (!plan.disproved)
        return met;
    for (const auto& copy : *plan.disproved) {
        if (copy.destination >= plan.destinations.size() || (copy.destination < skipped.size() && skipped[copy.destination]))
            continue;
        met.push_back(meet_disproved_copy(plan.destinations[copy.destination], copy, plan.disproved_journal));
    }
    return met;
}

}  // namespace kelvarin::core::disproved
