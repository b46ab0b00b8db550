#include "tasks/card_copy/verify_failed_set_aside.hpp"

#include "core/encoding/json.hpp"
#include "core/encoding/lossy_utf8.hpp"
#include "core/fs/anchored_files.hpp"
#include "core/log.hpp"
#include "core/mhl/file_hash.hpp"
#include "core/pipeline/copy_run.hpp"
#include "core/pipeline/descriptor_ops.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"
#include "store/owned_paths/copy_session_destinations.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace kelvarin::tasks {

namespace {

using Tag = core::pipeline::DestOutcome::Tag;

// Sessions that retry one another form a short chain (a bad cable is replaced after a try or two);
// the bound keeps a damaged catalogue's loop of them from running forever.
constexpr int kRetriesLookedBack = 64;

auto set_aside_logger() { return core::log_target("kelvarin_lib::tasks::card_copy"); }

// What the file under a name is, as far as telling it unchanged goes: the same file, the same size
// and the same modification time before the hash and once it is moved.
struct Seen {
    core::FileIdentity identity;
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

std::string last_name(std::string_view rel)
{
    const auto slash = rel.rfind('/');
    return std::string(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
}

std::string beside(std::string_view rel, std::string_view name)
{
    const auto slash = rel.rfind('/');
    std::string path(slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash + 1));
    return path + std::string(name);
}

// Moves `name` in `dir` to the first free "<stem>_verify-failed-<n>" name there, never replacing
// anything; answers the name it took. Where the volume cannot rename without replacing, the file
// gets the new name as a hard link first and loses the old one only while it is still this file.
Result<std::string> move_aside(int dir, const std::string& name, const core::FileIdentity& identity)
{
    for (int n = 1;; n = n == core::pipeline::kNumberedConflictNames ? 0 : n + 1) {
        const std::string candidate = core::pipeline::tagged_sibling(name, kVerifyFailedTag, n).native();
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
        core::remove_temporary_if_same(dir, name, identity);
        struct stat info {};
        if (platform::sys().fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            return AppError::io(EEXIST);   // the old name could not be let go: both names hold it
        return candidate;
    }
}

// One copy: answers where it stands now, or why it stays under the clip's own name.
SetAsideAttempt set_aside_one(const CopyJob& job, const VerifyFailedCopy& copy)
{
    SetAsideAttempt attempt;
    attempt.copy = copy;
    const auto& root = job.destinations[copy.destination].path;
    auto kept = [&](std::string error) {
        attempt.kept = SetAsideAttempt::Kept::Failed;
        attempt.error = std::move(error);
        set_aside_logger()->warn("校验不符的副本没有另存:{}:{}", copy.rel_path, attempt.error);
        return attempt;
    };
    auto changed_again = [&] {
        attempt.kept = SetAsideAttempt::Kept::ChangedAgain;
        set_aside_logger()->warn("校验不符的副本之后又有变化,原样保留:{}", copy.rel_path);
        return attempt;
    };
    auto parent = core::open_parent_beneath(root, copy.rel_path, "校验不符的副本");
    if (parent.is_error())
        return parent.error().os_error() == ENOENT ? attempt : kept(parent.error().message());
    const std::string name = last_name(copy.rel_path);
    platform::UniqueFd file(platform::sys().openat(parent->get(), name.c_str(),
                                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
    if (file.get() < 0)
        return errno == ENOENT ? attempt : kept(AppError::io(errno).message());
    auto before = seen_at(file.get());
    if (before.is_error())
        return kept(before.error().message());
    if (!before->regular)
        return changed_again();
    platform::UniqueFd reader(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
    if (reader.get() < 0)
        return kept(AppError::io(errno).message());
    auto digest = core::mhl::xxh64_of_reader(std::move(reader));
    if (digest.is_error())
        return kept(digest.error().message());
    // Put right since (by the user, or an earlier try): the copy finds it equal and keeps it.
    if (*digest == copy.mismatch.source)
        return attempt;
    if (*digest != copy.mismatch.read_back)
        return changed_again();
    auto moved = move_aside(parent->get(), name, before->identity);
    if (moved.is_error())
        return kept(moved.error().message());
    attempt.set_aside_as = beside(copy.rel_path, *moved);
    // Changed or replaced between the hash and the move: what now bears the set-aside name is not
    // proven the damaged copy, and the result says so instead of naming it one.
    auto after = seen_at(file.get());
    struct stat moved_info {};
    const bool same_file = platform::sys().fstatat(parent->get(), moved->c_str(), &moved_info, AT_SYMLINK_NOFOLLOW) == 0 &&
                           core::FileIdentity{moved_info.st_dev, moved_info.st_ino} == before->identity;
    if (after.is_error() || !before->same_as(*after) || !same_file)
        return changed_again();
    if (auto synced = platform::full_sync(parent->get()); synced.is_error())
        set_aside_logger()->warn("另存校验不符的副本后刷盘失败:{}", synced.error().message());
    return attempt;
}

// The card's clip as this run left it at `destination`, for the verify-failed copy at `rel_path`.
const core::pipeline::DestOutcome* outcome_for(const CopyJob& job, const core::pipeline::CopyOutcome& outcome,
                                               std::size_t destination, std::string_view rel_path)
{
    for (const auto& file : outcome.files)
        if (file.planned(job.files).destination == rel_path && destination < file.outcomes.size())
            return &file.outcomes[destination];
    return nullptr;
}

}  // namespace

Result<std::vector<VerifyFailedCopy>> verify_failed_copies_of(store::Connection& connection,
                                                              std::string_view session_id, OlderProofs older)
{
    std::vector<VerifyFailedCopy> copies;
    std::optional<std::string> session(session_id);
    // The places (destination root, path below it) every session walked so far named among its
    // failures, for any reason.
    std::optional<std::set<std::pair<std::string, std::string>>> failing_since;
    // The sessions this one retried, back to the first: a retry that failed before it could set a
    // copy aside (or found it changed again) leaves the copy where its first session proved it
    // damaged. Each copy is proven again by its bytes before anything is done, so an older record
    // of a copy set aside since only finds its name free or holding the card's bytes.
    for (int depth = 0; session && depth < kRetriesLookedBack; ++depth) {
        auto row = TRY(connection.prepare("SELECT s.failed_files, s.destinations, s.retry_of, coalesce(p.name, s.project_id)\n"
                                          "         FROM copy_sessions s LEFT JOIN projects p ON p.id = s.project_id\n"
                                          "         WHERE s.id = ?1"));
        TRY(row.bind_all(*session));
        if (!TRY(row.step()))
            break;
        const auto failed_text = TRY(row.optional_text(0));
        const auto destinations_text = TRY(row.optional_text(1));
        session = TRY(row.optional_text(2));
        const auto project = row.display_text(3);
        const auto failures = failed_text ? TRY(parse_failed_files(*failed_text)) : std::vector<FailedFile>{};
        const auto destinations =
            destinations_text && !failures.empty() ? TRY(core::parse_json_strict(*destinations_text)) : core::Json();
        const auto root_of = [&](const FailedFile& failure) -> std::optional<std::string> {
            if (!destinations.is_array() || !failure.dest_index || *failure.dest_index >= destinations.size() ||
                !destinations[*failure.dest_index].is_string())
                return std::nullopt;
            return destinations[*failure.dest_index].get<std::string>();
        };
        std::set<std::pair<std::string, std::string>> failing_here;
        for (const auto& failure : failures) {
            const auto root = root_of(failure);
            if (root)
                failing_here.emplace(*root, failure.rel_path);
            const auto mismatch = core::verify::parse_content_mismatch(failure.reason);
            if (!mismatch || !root || !core::pipeline::has_only_normal_names(failure.rel_path))
                continue;
            // The retry would hash and move a file below this root: a root recorded as "/" or a
            // relative path names no folder the copy wrote to, whichever destination it was.
            TRY(store::ensure_recorded_destination(*failure.dest_index, project, *root));
            if (older == OlderProofs::WhileStillFailing && failing_since &&
                !failing_since->contains({*root, failure.rel_path}))
                continue;
            const VerifyFailedCopy copy{*failure.dest_index, *root, failure.rel_path, *mismatch};
            // The newest proof of a place stands: an older one names bytes since replaced.
            const bool known = std::any_of(copies.begin(), copies.end(), [&](const VerifyFailedCopy& other) {
                return other.destination == copy.destination && other.root == copy.root && other.rel_path == copy.rel_path;
            });
            if (!known)
                copies.push_back(copy);
        }
        if (!failing_since)
            failing_since = std::move(failing_here);
        else
            std::erase_if(*failing_since, [&](const auto& place) { return !failing_here.contains(place); });
    }
    return copies;
}

std::vector<SetAsideAttempt> set_aside_verify_failed(const CopyJob& job)
{
    std::vector<SetAsideAttempt> attempts;
    for (const auto& copy : job.verify_failed) {
        // A retry that copies elsewhere than the failed session did has nothing of it in its way.
        if (copy.destination >= job.destinations.size() || job.destinations[copy.destination].path != copy.root)
            continue;
        attempts.push_back(set_aside_one(job, copy));
    }
    return attempts;
}

std::vector<FailedFile> name_verify_failed(const CopyJob& job, const core::pipeline::CopyOutcome& outcome,
                                           const std::vector<SetAsideAttempt>& attempts, TaskResult& result)
{
    std::vector<FailedFile> kept;
    for (const auto& attempt : attempts) {
        const auto i = attempt.copy.destination;
        const auto& label = job.destinations[i].label;
        if (attempt.kept == SetAsideAttempt::Kept::None) {
            if (attempt.set_aside_as)
                result.set_aside.push_back({attempt.copy.rel_path, *attempt.set_aside_as, label, i});
            continue;
        }
        if (attempt.set_aside_as) {
            // Moved, but changed or swapped as it went: the name it took holds bytes nobody proved.
            kept.push_back({*attempt.set_aside_as, label,
                            fmt::format("“{}”在另存为“{}”时又有变化，不能证明是校验不符的那份副本，请核对",
                                        attempt.copy.rel_path, *attempt.set_aside_as),
                            i});
            result.failed.push_back(kept.back());
            result.verify_passed = false;
            continue;
        }
        const auto* clip = outcome_for(job, outcome, i, attempt.copy.rel_path);
        // The card's clip beside it: published under a conflict name now, or found there already.
        const bool beside_it = clip && (clip->tag == Tag::Renamed ||
                                        (clip->tag == Tag::Skipped && clip->text.str() != attempt.copy.rel_path));
        const std::string copy_name = beside_it ? clip->text.str() : std::string();
        const std::string reason =
            attempt.kept == SetAsideAttempt::Kept::ChangedAgain
                ? fmt::format("“{}”在上次校验不符之后又有变化，已原样保留；卡里的素材拷为“{}”", attempt.copy.rel_path, copy_name)
                : fmt::format("没能把校验不符的“{}”另存（{}），已原样保留；卡里的素材拷为“{}”", attempt.copy.rel_path,
                              attempt.error, copy_name);
        // Where the clip did not take a conflict name its own failure (or its equal copy) says it.
        if (!copy_name.empty()) {
            kept.push_back({attempt.copy.rel_path, label, reason, i});
            result.failed.push_back(kept.back());
        }
        result.verify_passed = false;
    }
    return kept;
}

std::string set_aside_note(const SetAsideFile& file)
{
    return fmt::format("校验不符的“{}”已另存为“{}”，原名下重新拷入了卡里的素材", file.rel_path, file.set_aside_as);
}

}  // namespace kelvarin::tasks
