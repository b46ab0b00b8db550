#include "core/nas/execution/plan_execution.hpp"

#include "core/encoding/hashing.hpp"
#include "core/encoding/time_text.hpp"
#include "core/encoding/utf8_text.hpp"
#include "core/nas/descriptors.hpp"
#include "core/nas/execution/file_digest.hpp"
#include "core/nas/archive_root/network_journal.hpp"
#include "core/nas/execution/publication.hpp"
#include "core/nas/execution/set_aside_on_share.hpp"
#include "core/test_point.hpp"
#include "platform/files/file_calls.hpp"

#include <chrono>
#include <fcntl.h>
#include <fmt/format.h>
#include <limits>
#include <set>
#include <unordered_set>

namespace kelvarin::core::nas {

namespace {

// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z: the years a manifest date can show.
constexpr std::int64_t kFirstSecond = -62135596800;
constexpr std::int64_t kLastSecond = 253402300799;

std::optional<SourceMtime> planned_time(const PlannedSource& file)
{
    return file.target_mtime ? file.target_mtime : file.mtime;
}

// The archived copy's time is the source's, cut to the step its share keeps as the client sets
// it: 100 ns for the SMB protocol itself, whole seconds through a FUSE client.
bool is_planned_cut(std::uint32_t source_nanos, std::uint32_t target_nanos)
{
    for (std::uint32_t step : {100u, 1'000'000'000u})
        if (target_nanos == source_nanos / step * step)
            return true;
    return false;
}

Result<void> check_times(const PlannedSource& file, const struct stat& info)
{
    if (file.target_mtime) {
        const auto& target = *file.target_mtime;
        if (!file.mtime || file.mtime->nanos >= 1'000'000'000 || target.seconds != file.mtime->seconds
            || !is_planned_cut(file.mtime->nanos, target.nanos))
            return invalid_data("目标修改时间策略与源时间不符，要求持久化 100ns 向下取整值");
    }
    if (file.mtime
        && (file.mtime->nanos > 999'999'999 || info.st_mtim.tv_sec != file.mtime->seconds
            || info.st_mtim.tv_nsec != static_cast<long>(file.mtime->nanos)))
        return source_differs(file.relative_path);
    return {};
}

Result<FileStamp> regular_source_stamp(int fd) { return FileStamp::of(TRY(on_project_side(regular(fd, false)))); }

class Execution {
public:
    Execution(const NetworkArchive& archive, const std::vector<PlannedSource>& files, const SourceOpener& open_source,
              const Cancel& cancel, const GuardCheck& guard, const ProgressSink& sink, bool records_proven,
              ShareProofs* proofs)
        : archive_(archive), files_(files), open_source_(open_source), cancel_(cancel), guard_(guard), sink_(sink),
          records_proven_(records_proven), proofs_(proofs)
    {
    }

    Result<NetworkArchiveReceipt> run(const mhl::MhlCreator& creator)
    {
        TRY(boundary());
        if (files_.empty())
            return invalid_data("归档计划不能为空");
        for (const auto& file : files_) {
            if (total_bytes_ > std::numeric_limits<std::uint64_t>::max() - file.digest.size)
                return invalid_data("归档容量超限");
            total_bytes_ += file.digest.size;
        }
        start_phase(NetworkPhase::CheckingSource, files_.size(), total_bytes_);
        TRY(check_sources());
        TRY(check_directory_conflicts());
        TRY(boundary());
        TRY(sync_marker(kOwnerMarkerName));
        TRY(boundary());
        TRY(sync_marker(kReadyMarkerName));

        auto mhl = TRY(render_planned_mhl(creator, files_));
        auto mhl_digest = TRY(digest_reader(mhl, cancel_));
        ManifestReference manifest{manifest_path(archive_.binding()), mhl_digest.sha256, files_.size(), total_bytes_};
        TRY(boundary());
        // The journal's records are no file of the plan's: a failure there names none.
        progress_.current_file.reset();
        report();
        auto journal =
            TRY(NetworkJournal::from_directory(TRY(duplicate(archive_.root())), archive_.binding(), records_proven_));
        TRY(journal.record_prepared(manifest));
        TRY(boundary());

        NetworkArchiveReceipt receipt{manifest, 0, 0, {}};
        TRY(copy_files(receipt));
        TRY(verify_files(receipt));
        TRY(publish_manifest(manifest, mhl, mhl_digest));

        // The checks around the commit record look at every file once more, each file reported as
        // it is looked at: a run that reports nothing for a while is one its share keeps waiting.
        report_commit();
        TRY(settle_verified(receipt));
        TRY(recheck_sources());
        TRY(boundary());
        report_commit();
        TRY(boundary());
        TRY(journal.record_committed(manifest));
        TRY(boundary());
        // The end of the run: every file still carries the content and the time the records state.
        TRY(settle_verified(receipt));
        TRY(recheck_sources());
        report_commit();
        return receipt;
    }

private:
    Result<void> boundary() const { return archive_.boundary(cancel_, guard_); }

    void report() const
    {
        if (sink_)
            sink_(progress_);
    }
    void start_phase(NetworkPhase phase, std::uint64_t files, std::uint64_t bytes)
    {
        progress_ = {phase, 0, files, 0, bytes, std::nullopt};
        report();
    }
    void set_current(std::string path)
    {
        progress_.current_file = std::move(path);
        report();
    }
    void file_done()
    {
        ++progress_.files_done;
        report();
    }
    void report_commit()
    {
        progress_ = {NetworkPhase::Committing, files_.size(), files_.size(), total_bytes_, total_bytes_, std::nullopt};
        report();
    }

    Result<void> check_sources()
    {
        std::unordered_set<std::string> seen;
        for (std::size_t i = 0; i < files_.size(); ++i) {
            const auto& file = files_[i];
            set_current(file.relative_path);
            TRY(boundary());
            auto source = TRY(open_source_(i));
            auto folded = unicode_lower(file.relative_path);
            if (is_reserved_archive_path(folded, archive_.binding()) || !seen.insert(folded).second)
                return invalid_data("归档计划包含保留路径或重复路径");
            auto info = TRY(on_project_side(regular(source.get(), false)));
            auto opening = FileStamp::of(info);
            source_rules_.push_back(TRY(on_project_side(identity_rule_of(source.get()))));
            TRY(check_times(file, info));
            auto digest = TRY(on_project_side(digest_source_observed(source.get(), cancel_, progress_, sink_)));
            if (digest != file.digest || TRY(regular_source_stamp(source.get())) != opening)
                return source_differs(file.relative_path);
            source_stamps_.push_back(opening);
            file_done();
        }
        folded_ = std::move(seen);
        return {};
    }

    Result<void> check_directory_conflicts() const
    {
        for (const auto& folded : folded_) {
            for (auto slash = folded.find('/'); slash != std::string::npos; slash = folded.find('/', slash + 1)) {
                if (folded_.contains(folded.substr(0, slash)))
                    return invalid_data("归档计划中文件路径与目录路径冲突");
            }
        }
        return {};
    }

    // Checking a verified archive again, the marker is only read: the run that verified the
    // archive synced it, and a share that has become read-only must still let it be checked.
    Result<void> sync_marker(std::string_view name)
    {
        set_current(std::string(name));
        auto marker = TRY(records_proven_ ? open_at(archive_.root(), name, O_RDONLY)
                                          : reopen_for_update(archive_.root(), name, false));
        if (!records_proven_)
            TRY(platform::full_sync(marker.get()));
        auto reopened = TRY(open_at(archive_.root(), name, O_RDONLY));
        TRY(same_identity(reopened.get(), marker.get(), archive_.identity_rule()));
        reopened.reset();
        TRY(boundary());
        return close_owned_file(std::move(marker));
    }

    Result<void> copy_files(NetworkArchiveReceipt& receipt)
    {
        start_phase(NetworkPhase::Copying, files_.size(), total_bytes_);
        std::set<std::string> folders_used;
        PublishContext context{cancel_, guard_, &progress_, sink_, &folders_used, records_proven_, proofs_};
        for (std::size_t i = 0; i < files_.size(); ++i) {
            const auto& file = files_[i];
            set_current(file.relative_path);
            TRY(boundary());
            const bool set_aside = TRY(meet_proofs_of(i, context));
            auto source = TRY(open_source_(i));
            auto before = TRY(regular_source_stamp(source.get()));
            if (!before.same_file(source_stamps_[i], source_rules_[i]))
                return source_differs(file.relative_path);
            auto publishing = publish_file(archive_, file.relative_path, source.get(), file.digest,
                                           planned_time(file), context);
            // A start of the archived file compared against a source that moved meanwhile proves
            // nothing against the archive: the source is what changed.
            if (publishing.is_error() && !is_project_side(publishing.error())) {
                auto now = regular_source_stamp(source.get());
                if (!now.is_error() && now.value() != before)
                    return source_differs(file.relative_path);
            }
            auto published = TRY(std::move(publishing));
            ++(published != Published::Accepted ? receipt.files_written : receipt.files_already_present);
            // A file written again once its copy proven wrong was set aside is named as set aside,
            // not as found missing.
            if (published == Published::Written && !set_aside)
                note(receipt, file.relative_path, Repair::CopiedAgain);
            else if (published == Published::Continued)
                note(receipt, file.relative_path, Repair::Completed);
            else if (published == Published::TimeRestored)
                note(receipt, file.relative_path, Repair::TimeRestored);
            if (TRY(regular_source_stamp(source.get())) != before)
                return source_differs(file.relative_path);
            file_done();
        }
        return {};
    }

    Result<void> verify_files(NetworkArchiveReceipt& receipt)
    {
        start_phase(NetworkPhase::Verifying, files_.size(), total_bytes_);
        std::set<std::pair<std::uint64_t, std::uint64_t>> identities;
        PublishContext context{cancel_, guard_, &progress_, sink_, nullptr, false, proofs_};
        for (const auto& file : files_) {
            set_current(file.relative_path);
            TRY(boundary());
            auto settled =
                TRY(verify_settling_time(archive_, file.relative_path, file.digest, planned_time(file), &progress_, context));
            if (settled.time_restored)
                note(receipt, file.relative_path, Repair::TimeRestored);
            const auto& stamp = settled.stamp;
            // Two paths can share one file only through a link; numbers a client makes up per path
            // cannot show that (the one-link check of every opened file still does).
            if (archive_.identity_rule() == IdentityRule::DeviceAndInode
                && !identities.insert({stamp.device, stamp.inode}).second)
                return invalid_data("不同归档路径指向同一个文件，停止提交");
            verified_.emplace_back(file.relative_path, stamp);
            file_done();
            core::test_point("nas-file-verified");
        }
        return {};
    }

    Result<void> publish_manifest(const ManifestReference& manifest, const std::string& mhl, const FileDigest& digest)
    {
        progress_ = {NetworkPhase::WritingMhl, 0, 1, 0, mhl.size(), manifest.relative_path};
        report();
        PublishContext context{cancel_, guard_, &progress_, sink_, nullptr, records_proven_};
        (void)TRY(publish_bytes(archive_, manifest.relative_path, mhl, digest, context));
        TRY(boundary());
        auto stamp = TRY(verify_file(archive_, manifest.relative_path, digest, std::nullopt, cancel_, nullptr, {}));
        verified_.emplace_back(manifest.relative_path, stamp);
        manifest_digest_ = digest;
        progress_.files_done = 1;
        report();
        return {};
    }

    // Meets every proof of planned file `index` before the file is written: a copy set aside leaves
    // its name free for the file, anything kept there fails the run, naming both files and the way
    // on. True when a copy was set aside from under the file's name by this run.
    Result<bool> meet_proofs_of(std::size_t index, const PublishContext& context)
    {
        bool set_aside = false;
        if (!proofs_)
            return set_aside;
        // Copied: meeting a proof may forget it.
        const auto held = proofs_->held();
        for (const auto& copy : held) {
            if (copy.file != index)
                continue;
            auto met = TRY(meet_on_share(archive_, copy, folded_, *proofs_, context));
            if (met.kept() || met.found == disproved::DisprovedMet::Found::ChangedAsMoved)
                return invalid_data(kept_on_share_text(met));
            set_aside = set_aside || met.found == disproved::DisprovedMet::Found::SetAside;
        }
        return set_aside;
    }

    // A file's time restored twice is one repair; a missing file copied again stays that.
    void note(NetworkArchiveReceipt& receipt, const std::string& path, Repair repair)
    {
        if (noted_.insert(path).second)
            receipt.repaired.push_back({path, repair});
    }

    // Every verified file is still the very file that was verified. One whose size and (where the
    // client keeps them) inode are the same but whose time moved is read again: a client that
    // reconnected after a stall can apply a stalled write's time to a finished file. Every byte the
    // plan's, it gets its planned time back; anything else stops the commit.
    Result<void> settle_verified(NetworkArchiveReceipt& receipt)
    {
        PublishContext context{cancel_, guard_, &progress_, sink_};
        for (std::size_t i = 0; i < verified_.size(); ++i) {
            auto& [path, stamp] = verified_[i];
            set_current(path);
            auto now = TRY(current_stamp(archive_, path));
            if (now.same_file(stamp, archive_.identity_rule()))
                continue;
            const bool same_object = now.size == stamp.size
                && (archive_.identity_rule() == IdentityRule::PathAndStamp
                    || (now.device == stamp.device && now.inode == stamp.inode));
            const auto changed = invalid_data("NAS 共享上的归档文件在完整校验后发生变化，停止提交确认：" + path);
            if (!same_object)
                return changed;
            // The manifest is the last verified entry and has no planned time.
            const bool is_plan_file = i < files_.size();
            auto settled = verify_settling_time(archive_, path, is_plan_file ? files_[i].digest : manifest_digest_,
                                                is_plan_file ? planned_time(files_[i]) : std::nullopt, nullptr, context);
            // A share that failed the reading is the share's failure, not a changed file.
            if (settled.is_error())
                return platform::io_kind(settled.error()) == platform::IoKind::InvalidData ? changed : settled.error();
            if (settled.value().time_restored)
                note(receipt, path, Repair::TimeRestored);
            stamp = settled.value().stamp;
        }
        return archive_.revalidate();
    }

    Result<void> recheck_sources()
    {
        for (std::size_t i = 0; i < files_.size(); ++i) {
            set_current(files_[i].relative_path);
            auto source = TRY(open_source_(i));
            if (!TRY(regular_source_stamp(source.get())).same_file(source_stamps_[i], source_rules_[i]))
                return source_differs(files_[i].relative_path);
        }
        return {};
    }

    const NetworkArchive& archive_;
    const std::vector<PlannedSource>& files_;
    const SourceOpener& open_source_;
    const Cancel& cancel_;
    const GuardCheck& guard_;
    const ProgressSink& sink_;
    const bool records_proven_;
    ShareProofs* proofs_;
    NetworkProgress progress_;
    std::uint64_t total_bytes_ = 0;
    std::vector<FileStamp> source_stamps_;
    std::vector<IdentityRule> source_rules_;   // the rule of each source file's mount
    std::unordered_set<std::string> folded_;
    std::vector<std::pair<std::string, FileStamp>> verified_;   // the plan's files in order, then the manifest
    FileDigest manifest_digest_;
    std::unordered_set<std::string> noted_;   // the paths in the receipt's repairs
};

}  // namespace

std::string manifest_path(const JournalBinding& binding)
{
    return std::string(kReportFolder) + "/archive-" + binding.attempt_id.hyphenated() + ".mhl";
}

Result<std::string> render_planned_mhl(const mhl::MhlCreator& creator, const std::vector<PlannedSource>& files)
{
    std::vector<mhl::MhlEntry> entries;
    entries.reserve(files.size());
    for (const auto& file : files)
        entries.push_back({"../../" + file.relative_path, std::nullopt, file.digest.size, file.digest.xxh64});
    auto rendered = mhl::render_mhl(creator, entries);
    if (rendered.is_error())
        return as_io_other(rendered.error());
    const std::string& text = rendered.value();
    constexpr std::string_view kHashLine = "\n    <xxhash64be>";
    std::string out;
    out.reserve(text.size() + files.size() * 64);
    std::size_t position = 0;
    for (const auto& file : files) {
        auto at = text.find(kHashLine, position);
        if (at == std::string::npos)
            return invalid_data("MHL 条目缺失");
        out.append(text, position, at + 1 - position);
        if (auto time = planned_time(file)) {
            if (time->nanos > 999'999'999)
                return invalid_data("源修改时间无效");
            if (time->seconds < kFirstSecond || time->seconds > kLastSecond)
                return invalid_data("源修改时间超出可表示范围");
            auto instant = SystemTime(std::chrono::seconds(time->seconds));
            out += fmt::format("    <lastmodificationdate>{}</lastmodificationdate>\n",
                               format_rfc3339_utc(instant, SecondsFormat::Secs));
        }
        position = at + 1;
    }
    out.append(text, position, std::string::npos);
    return out;
}

Result<NetworkArchiveReceipt> execute_plan_with_io(const NetworkArchive& archive,
                                                   const std::vector<PlannedSource>& files,
                                                   const SourceOpener& open_source, const mhl::MhlCreator& creator,
                                                   const Cancel& cancel, const GuardCheck& guard,
                                                   const ProgressSink& sink, bool records_proven,
                                                   ShareProofs* proofs)
{
    return Execution(archive, files, open_source, cancel, guard, sink, records_proven, proofs).run(creator);
}

}  // namespace kelvarin::core::nas
