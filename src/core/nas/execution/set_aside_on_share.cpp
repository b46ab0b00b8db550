#include "core/nas/execution/set_aside_on_share.hpp"

#include "core/disproved/set_aside.hpp"
#include "core/encoding/utf8_text.hpp"
#include "core/log.hpp"
#include "core/nas/execution/file_digest.hpp"
#include "core/nas/execution/parent_chain.hpp"
#include "core/pipeline/copy_run.hpp"
#include "core/pipeline/io_failure.hpp"
#include "core/test_point.hpp"
#include "platform/files/current_status.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <optional>

namespace kelvarin::core::nas {

namespace {

using disproved::DisprovedCopy;
using disproved::DisprovedMet;
using Found = DisprovedMet::Found;

auto set_aside_logger() { return log_target("kelvarin_lib::core::nas::set_aside"); }

// The same file, unchanged, as far as a look at its name can tell on this share: its size and
// modification time, and its device and inode where the client keeps them. Not its change time: a
// rename moves it on most servers.
bool same_unchanged(const FileStamp& now, const FileStamp& hashed, IdentityRule rule)
{
    return now.size == hashed.size && now.mtime_seconds == hashed.mtime_seconds && now.mtime_nanos == hashed.mtime_nanos
        && (rule == IdentityRule::PathAndStamp || (now.device == hashed.device && now.inode == hashed.inode));
}

// The stamp of the entry `name` beneath `dir` as the server answers it now; nothing where no entry
// stands there.
Result<std::optional<FileStamp>> stamp_at(int dir, const std::string& name)
{
    auto info = platform::current_status_at(dir, name.c_str());
    if (info.is_error() && info.error().os_error() == ENOENT)
        return std::optional<FileStamp>();
    if (info.is_error())
        return info.release_error();
    return std::optional<FileStamp>(FileStamp::of(*info));
}

std::string sibling_path(std::string_view rel, std::string_view name)
{
    const auto slash = rel.rfind('/');
    return std::string(slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash + 1)) + std::string(name);
}

// A refusal to rename that a folder which takes no changes gives (or a share made read-only): the
// file stays, kept, and the user is told to make the folder writable or move the file.
bool refused_change(const AppError& error)
{
    const int errnum = error.os_error();
    return errnum == EACCES || errnum == EPERM || errnum == EROFS;
}

class ShareMeeting {
public:
    ShareMeeting(const NetworkArchive& archive, const DisprovedCopy& copy, const std::unordered_set<std::string>& planned,
                 ShareProofs& proofs, const PublishContext& context)
        : archive_(archive), planned_(planned), proofs_(proofs), context_(context)
    {
        met_.copy = copy;
    }

    Result<DisprovedMet> meet()
    {
        const auto& copy = met_.copy;
        TRY(archive_.boundary(context_.cancel, context_.guard));
        auto chain = ParentChain::open(archive_.root(), copy.rel_path, false, archive_.identity_rule());
        if (chain.is_error() && platform::io_kind(chain.error()) == platform::IoKind::NotFound)
            return gone();
        chain_.emplace(TRY(std::move(chain)));
        if (copy.set_aside_made) {
            if (TRY(regular_at(leaf(*copy.set_aside_as))))
                return end(Found::SetAsideBefore, copy.set_aside_as);
            return gone();
        }
        auto hashed = TRY(hash_under_name());
        if (!hashed)
            return gone();
        if (hashed->kept)
            return end(Found::ChangedAgain);
        const auto digest = hashed->digest.xxh64;
        if (copy.finding == disproved::Finding::SourceReadTwice)
            return end(digest == copy.source ? Found::TwoReads : Found::ChangedAgain);
        if (digest != copy.found) {
            // Moved and written again by a run that stopped before it noted the move as made.
            if (auto earlier = TRY(pending_set_aside()))
                return end(Found::SetAsideBefore, *earlier);
            return end(digest == copy.source ? Found::HoldsSource : Found::ChangedAgain);
        }
        return move_aside(hashed->stamp);
    }

private:
    struct Hashed {
        FileDigest digest;
        FileStamp stamp;     // as hashed, and as the name still showed after the descriptor was closed
        bool kept = false;   // not a lone regular file (a link, a folder, a file of several names)
    };

    const std::string& name() const { return chain_->file_name(); }
    static std::string leaf(std::string_view rel) { return std::string(rel.substr(rel.rfind('/') + 1)); }

    // Hashes the file under the place's name and closes it again: smbnetfs refuses to rename a file
    // the program holds open. A file whose server stamps it while it is looked at (see
    // again_while_times_settle) is hashed again once its times hold still; nothing when no file
    // stands there.
    Result<std::optional<Hashed>> hash_under_name()
    {
        std::optional<Hashed> hashed;
        TRY(again_while_times_settle([&](bool last) -> Result<bool> {
            hashed.reset();
            auto opened = open_at(chain_->parent(), name(), O_RDONLY);
            if (opened.is_error() && opened.error().os_error() == ENOENT)
                return true;
            if (opened.is_error() && opened.error().os_error() == ELOOP) {
                hashed = Hashed{{}, {}, true};
                return true;
            }
            auto file = TRY(std::move(opened));
            auto lone = regular(file.get(), true);
            if (lone.is_error() && platform::io_kind(lone.error()) == platform::IoKind::InvalidData) {
                hashed = Hashed{{}, {}, true};
                return true;
            }
            TRY(std::move(lone));
            // The copy is written again once it is set aside, and counted then: its hash is not.
            NetworkProgress uncounted;
            Hashed found;
            found.digest = TRY(digest_file_observed(file.get(), context_.cancel, uncounted, still_working(), &found.stamp));
            TRY(close_owned_file(std::move(file)));
            auto now = TRY(stamp_at(chain_->parent(), name()));
            if (!now)
                return true;   // gone since
            if (same_unchanged(*now, found.stamp, chain_->rule())) {
                hashed = std::move(found);
                return true;
            }
            if (!last && now->only_times_moved(found.stamp, chain_->rule()))
                return false;
            // Changed between the hash and this look: not provably the copy hashed.
            hashed = Hashed{{}, {}, true};
            return true;
        }));
        return hashed;
    }

    // Reports every chunk of the hash with the run's progress as it stands: a run that reports
    // nothing for a while is one its share keeps waiting.
    ProgressSink still_working() const
    {
        if (!context_.progress || !context_.sink)
            return {};
        return [this](const NetworkProgress&) { context_.sink(*context_.progress); };
    }

    // Moves the copy, hashed as the proof's bytes, aside; the name is noted before the rename and
    // once it is made, so that a stop at any point lets the next run find and name it.
    Result<DisprovedMet> move_aside(const FileStamp& hashed)
    {
        const auto rule = chain_->rule();
        for (int n = 1;; n = n == pipeline::kNumberedConflictNames ? 0 : n + 1) {
            const auto candidate = pipeline::tagged_sibling(name(), disproved::kVerifyFailedTag, n).native();
            const auto as = sibling_path(met_.copy.rel_path, candidate);
            if (n != 0 && (taken_by_plan(as) || TRY(stamp_at(chain_->parent(), candidate))))
                continue;
            if (auto noted = note({as, false}); noted.is_error())
                return kept(inner_text(noted.error()));
            TRY(archive_.boundary(context_.cancel, context_.guard));
            TRY(chain_->revalidate());
            auto still = TRY(stamp_at(chain_->parent(), name()));
            if (!still || !same_unchanged(*still, hashed, rule)) {
                (void)note({});
                return end(Found::ChangedAgain);
            }
            auto renamed = rename_to_free(candidate);
            if (renamed.is_error()) {
                (void)note({});   // the name noted was not taken
                if (refused_change(renamed.error()))
                    return kept(pipeline::describe_io(renamed.error()));
                return renamed.release_error();
            }
            if (!*renamed)
                continue;   // the name was taken meanwhile
            // Changed or replaced between the last look and the move: what bears the set-aside name
            // now is not proven the damaged copy, and the verdict says so instead of naming it one.
            auto moved = TRY(stamp_at(chain_->parent(), candidate));
            if (!moved || !same_unchanged(*moved, hashed, rule)) {
                (void)note({});
                set_aside_logger()->warn("共享上校验不符的副本在另存时又有变化:{} → {}", met_.copy.rel_path, as);
                return end(Found::ChangedAsMoved, as);
            }
            // The server made the rename before it answered; a folder's flush is asked where the
            // client passes it on, and a refusal changes nothing of what was moved.
            if (auto synced = platform::full_sync(chain_->parent()); synced.is_error())
                set_aside_logger()->warn("另存校验不符的副本后刷盘失败:{}", synced.error().message());
            if (auto noted = note({as, true}); noted.is_error())
                set_aside_logger()->warn("另存校验不符的副本后没能记下:{}:{}", as, noted.error().message());
            test_point("disproved-copy-set-aside");
            return end(Found::SetAside, as);
        }
    }

    // Renames the file under the place's name to `candidate`, never onto a file: false when
    // `candidate` was taken meanwhile. Where the client cannot rename without replacing (smbnetfs),
    // the name is looked at right before a plain rename; the archive root is this attempt's own,
    // created empty by it, where nothing but its runs makes names.
    Result<bool> rename_to_free(const std::string& candidate)
    {
        const int dir = chain_->parent();
        auto renamed = platform::rename_no_replace(dir, name().c_str(), dir, candidate.c_str());
        if (renamed.is_error())
            return renamed.error().os_error() == EEXIST ? Result<bool>(false) : Result<bool>(renamed.release_error());
        if (*renamed == platform::NoReplaceRename::Renamed)
            return true;
        if (TRY(stamp_at(dir, candidate)))
            return false;
        while (platform::sys().renameat2(dir, name().c_str(), dir, candidate.c_str(), 0) != 0) {
            if (errno != EINTR)
                return AppError::io(errno);
        }
        return true;
    }

    // A name the plan's own files or the archive root's own names could take (compared lower-cased:
    // a share may fold case): a set-aside there would stop that file's publication.
    bool taken_by_plan(const std::string& rel) const
    {
        const auto folded = unicode_lower(rel);
        return planned_.contains(folded) || is_reserved_archive_path(folded, archive_.binding());
    }

    // A regular file stands at the name `leaf_name` beside the place.
    Result<bool> regular_at(const std::string& leaf_name) const
    {
        auto info = platform::current_status_at(chain_->parent(), leaf_name.c_str());
        if (info.is_error() && info.error().os_error() == ENOENT)
            return false;
        if (info.is_error())
            return info.release_error();
        return S_ISREG(info->st_mode);
    }

    // The set-aside name an earlier run noted before its rename, when the copy proven wrong stands
    // there (noted now as made); nothing when it does not.
    Result<std::optional<std::string>> pending_set_aside()
    {
        const auto& copy = met_.copy;
        if (!copy.set_aside_as || copy.set_aside_made)
            return std::optional<std::string>();
        auto opened = open_at(chain_->parent(), leaf(*copy.set_aside_as), O_RDONLY);
        if (opened.is_error() && (opened.error().os_error() == ENOENT || opened.error().os_error() == ELOOP))
            return std::optional<std::string>();
        auto file = TRY(std::move(opened));
        if (regular(file.get(), true).is_error())
            return std::optional<std::string>();
        NetworkProgress uncounted;
        if (TRY(digest_file_observed(file.get(), context_.cancel, uncounted, still_working())).xxh64 != copy.found)
            return std::optional<std::string>();
        if (auto noted = note({copy.set_aside_as, true}); noted.is_error())
            set_aside_logger()->warn("共享上校验不符的副本的另存没能记下:{}", noted.error().message());
        return copy.set_aside_as;
    }

    Result<DisprovedMet> gone()
    {
        if (chain_)
            if (auto earlier = TRY(pending_set_aside()))
                return end(Found::SetAsideBefore, *earlier);
        // The run writes the file anew in place from here: the proof must not take a start of it,
        // left by a stop, for the proven copy changed again.
        if (auto forgotten = proofs_.forget(met_.copy); forgotten.is_error())
            set_aside_logger()->warn("校验不符的副本已不在，记录没能删除:{}:{}", met_.copy.rel_path,
                                     forgotten.error().message());
        return end(Found::Gone);
    }
    DisprovedMet kept(std::string error)
    {
        met_.error = std::move(error);
        return end(Found::NotMoved);
    }
    DisprovedMet end(Found found, std::optional<std::string> as = std::nullopt)
    {
        met_.found = found;
        met_.set_aside_as = std::move(as);
        if (met_.kept())
            set_aside_logger()->warn("共享上校验不符的副本原样保留:{}", met_.copy.rel_path);
        proofs_.met(met_);
        return std::move(met_);
    }
    Result<void> note(const disproved::SetAsideNote& note) { return proofs_.note(met_.copy, note); }

    const NetworkArchive& archive_;
    const std::unordered_set<std::string>& planned_;
    ShareProofs& proofs_;
    const PublishContext& context_;
    std::optional<ParentChain> chain_;
    DisprovedMet met_;
};

}  // namespace

Result<disproved::DisprovedMet> meet_on_share(const NetworkArchive& archive, const disproved::DisprovedCopy& copy,
                                              const std::unordered_set<std::string>& planned, ShareProofs& proofs,
                                              const PublishContext& context)
{
    return ShareMeeting(archive, copy, planned, proofs, context).meet();
}

std::string kept_on_share_text(const disproved::DisprovedMet& met)
{
    const auto& rel = met.copy.rel_path;
    const auto not_copied = fmt::format("项目里的“{}”这次没有复制到共享上", rel);
    switch (met.found) {
    case Found::NotMoved:
        return fmt::format("没能把校验不符的“{}”另存（{}），已原样保留；{}；请让共享上的这个文件夹可以写入，或把“{}”移走后继续归档",
                           rel, met.error, not_copied, rel);
    case Found::ChangedAsMoved:
        return fmt::format("“{}”在另存为“{}”时又有变化，不能证明是校验不符的那份副本，请核对；{}", rel,
                           met.set_aside_as.value_or(""), not_copied);
    default:
        return fmt::format("“{}”在上次校验不符之后又有变化，已原样保留；{}；请核对这两个文件，把共享上的“{}”移走后继续归档",
                           rel, not_copied, rel);
    }
}

}  // namespace kelvarin::core::nas
