#include "core/pipeline/writers/batch_publication.hpp"

#include "core/fs/filesystem_flush.hpp"
#include "core/pipeline/copy_run.hpp"
#include "core/pipeline/descriptor_ops.hpp"
#include "core/pipeline/io_failure.hpp"
#include "core/pipeline/stream/streaming_copy.hpp"
#include "core/pipeline/writers/no_replace_install.hpp"
#include "core/pipeline/writers/shared_publication.hpp"
#include "core/pipeline/writers/target_writer.hpp"
#include "core/test_point.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/free_memory.hpp"
#include "platform/syscalls.hpp"
#include "platform/files/uncached_io.hpp"
#include "platform/volumes/filesystem_type.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <sys/stat.h>

namespace kelvarin::core::pipeline {

namespace {

// A name taken by someone else between the write and the rename gets a conflict name; after
// this many taken names the file fails.
constexpr int kRenameAttempts = 3;
// Flushes in flight at once: enough for the file system to merge them.
constexpr std::size_t kFlushThreads = 8;

// The folders the renames touched, with the destinations whose files rely on their flush: the
// file system they lie on, remembered before the batch was written, is flushed once for all of
// them (each folder itself where that flush does not reach it, kept open until then: the run's
// held descriptors may be let go from one file to the next).
class TouchedFolders {
public:
    TouchedFolders(FileSystemFlush& folders, SharedPublication* shared) : folders_(folders), shared_(shared) {}

    // Fails only when the folder had to be flushed at once and that flush failed.
    Result<void> add(const HeldDirectories::Directory& folder, std::size_t destination)
    {
        const auto device = folder.identity.device;
        if (auto kept = folders_.add(folder.fd, device, folder.identity.inode, platform::system_filesystem_types());
            kept.is_error()) {
            // No descriptor to keep (a batch over very many folders) or no type to tell: flushed
            // now instead of with the others, which is as durable.
            if (auto flushed = platform::full_sync(folder.fd); flushed.is_error())
                return folder_flush_failure(flushed.error());
            return {};
        }
        destinations_[device].insert(destination);
        return {};
    }

    // Flushes what was touched; answers the first failure per destination.
    std::map<std::size_t, AppError> flush()
    {
        std::map<std::size_t, AppError> failures;
        for (const auto& [device, error] : shared_ ? shared_->flush(folders_) : folders_.flush())
            for (auto destination : destinations_[device])
                failures.try_emplace(destination, folder_flush_failure(error));
        return failures;
    }

private:
    static AppError folder_flush_failure(const AppError& error)
    {
        return io_failure(copy_io_kind(error), fmt::format("正式文件发布后的目录同步失败：{}", io_text(error)));
    }

    FileSystemFlush& folders_;
    SharedPublication* shared_;
    std::map<dev_t, std::set<std::size_t>> destinations_;
};

// The folders each destination's renames used, looked up again by name once the batch's renames are
// done instead of after each one: a folder or root replaced meanwhile fails every file renamed
// through it, as a check after its own rename would have.
class RenamedThrough {
public:
    void add(std::size_t destination, std::string_view relative, FileIdentity identity,
             std::string_view replaced_text, std::size_t file)
    {
        auto& folder = folders_[position_of(destination, relative, identity, replaced_text)];
        if (folder.identity != identity) {
            // The same path led to another folder within the batch: it has been replaced already.
            folder.replaced = true;
        }
        folder.files.push_back(file);
    }

    struct Failure {
        std::size_t file;
        AppError error;
        bool root_moved;   // the destination's root itself, not a folder below it
    };

    // Each file renamed through a folder (or root) that no longer stands at its path, with why.
    std::vector<Failure> check(CopyRunContext& context)
    {
        std::vector<Failure> failures;
        // Per destination: its root checked by path, then its held directories (with the
        // destination root below the fixed root checked once) and the folders found in place so
        // far, whose shared parents are not looked up again for every folder below them.
        struct Destination {
            std::optional<AppError> root_failure;
            std::optional<AppError> directories_failure;
            HeldDirectories* directories = nullptr;
            HeldDirectories::FoundInPlace found;
        };
        std::map<std::size_t, Destination> destinations;
        for (const auto& folder : folders_) {
            auto [entry, first] = destinations.try_emplace(folder.destination);
            auto& checks = entry->second;
            auto& destination = *context.held[folder.destination];
            if (first) {
                if (auto checked = check_root_in_place(destination.anchor()); checked.is_error())
                    checks.root_failure = checked.release_error();
                else if (auto directories = destination.directories_in_place(); directories.is_error())
                    checks.directories_failure = directories.release_error();
                else
                    checks.directories = *directories;
            }
            std::optional<AppError> failure = checks.root_failure;
            const bool root_moved = failure.has_value();
            if (!failure) {
                auto checked = checks.directories_failure
                                   ? Result<void>(*checks.directories_failure)
                                   : folder.replaced ? Result<void>(io_failure(CopyIoKind::InvalidInput,
                                                                               std::string(folder.replaced_text)))
                                                     : check_folder_in_place(*checks.directories, folder.relative,
                                                                             folder.identity, folder.replaced_text,
                                                                             &checks.found);
                if (checked.is_error())
                    failure = checked.release_error();
            }
            if (failure)
                for (auto file : folder.files)
                    failures.push_back({file, *failure, root_moved});
        }
        return failures;
    }

private:
    struct Folder {
        std::size_t destination;
        std::string relative;
        FileIdentity identity;
        std::string_view replaced_text;
        std::vector<std::size_t> files;
        bool replaced = false;
    };

    // A batch's files come folder by folder: the folder a file was renamed through is most often
    // the one the file before it at the same destination used, found without a key made for it.
    std::size_t position_of(std::size_t destination, std::string_view relative, FileIdentity identity,
                            std::string_view replaced_text)
    {
        if (last_.size() <= destination)
            last_.resize(destination + 1);
        for (const auto position : last_[destination])
            if (position && folders_[*position].relative == relative)
                return *position;
        auto [it, inserted] = index_.try_emplace({destination, std::string(relative)}, folders_.size());
        if (inserted)
            folders_.push_back({destination, std::string(relative), identity, replaced_text, {}});
        // Kept per destination: the partials' folder and the file's own folder, each rename using both.
        auto& recent = last_[destination];
        recent[1] = recent[0];
        recent[0] = it->second;
        return it->second;
    }

    std::vector<Folder> folders_;
    std::map<std::pair<std::size_t, std::string>, std::size_t> index_;
    std::vector<std::array<std::optional<std::size_t>, 2>> last_;
};

class BatchPublisher {
public:
    BatchPublisher(const CopyPlan& plan, CopyRunContext& context, std::vector<FileResult>& files,
                   std::vector<bool>& failed)
        : plan_(plan), context_(context), files_(files), failed_(failed), staged_(context.staged.take()),
          settled_(staged_.size(), false), flush_(std::exchange(context.batch_flush, {})),
          touched_(flush_, context.shared_publication)
    {
    }

    void run()
    {
        // Every folder is looked up by name again at its first use in this batch.
        begin_round();
        std::set<std::size_t> destinations;
        for (const auto& file : staged_)
            destinations.insert(file.destination);
        for (auto destination : destinations)
            check_destination(destination);
        flush_partials();
        announce_all();
        test_point("batch-announced");
        std::vector<std::size_t> published;
        for (std::size_t i = 0; i < staged_.size(); ++i) {
            if (settled_[i])
                continue;
            if (failed_[staged_[i].destination])   // given up by an earlier rename of this batch
                give_up(i, abandoned(), false);
            else if (still_pinned(staged_[i].destination) && still_the_callers(staged_[i].destination) &&
                     rename_into_place(i)) {
                // Its outcome is known: a destination given up later in the batch leaves it stand.
                settled_[i] = true;
                published.push_back(i);
                test_point("file-renamed");
                test_point("file-renamed", staged_[i].destination);
            }
        }
        // A file renamed through a folder below the root that no longer stands at its path is not
        // where its path leads: it fails. One whose whole root was moved away stands published
        // inside it; the destination is given up, and its caller judges what the moved root holds.
        for (auto& failure : renamed_through_.check(context_)) {
            if (failure.root_moved)
                failed_[staged_[failure.file].destination] = true;
            if (!failure.root_moved || !settled_[failure.file])
                give_up(failure.file, failure.error, true);
        }
        auto failures = touched_.flush();
        for (auto i : published) {
            const auto& file = staged_[i];
            if (auto failure = failures.find(file.destination); failure != failures.end())
                give_up(i, failure->second, true);
        }
        // The next batch's writers look their folders up again too.
        begin_round();
        test_point("batch-published");
    }

private:
    // The file stays unpublished (its partial removed) or, once published, is reported failed.
    void give_up(std::size_t i, const AppError& error, bool published)
    {
        auto& file = staged_[i];
        if (!published)
            discard_staged_partial(*context_.held[file.destination], context_.scope, file.partial);
        auto judged = classify_write_failure(error, published);
        files_[file.file].outcomes[file.destination] = DestOutcome::failed(judged.message);
        if (judged.fatal)
            failed_[file.destination] = true;
        settled_[i] = true;
    }

    void give_up_destination(std::size_t destination, const AppError& error)
    {
        for (std::size_t i = 0; i < staged_.size(); ++i)
            if (!settled_[i] && staged_[i].destination == destination)
                give_up(i, error, false);
    }

    void begin_round()
    {
        for (auto& destination : context_.held)
            if (destination)   // a destination lane holds its own destination only
                destination->begin_round();
    }

    static AppError abandoned() { return io_failure(CopyIoKind::Other, "目的地已在本批次中放弃，本文件未发布"); }

    // A destination no longer the pinned directory, or no longer passing the caller's check of it,
    // receives none of its staged files. (One given up by a file of the run has had the files
    // staged before that file published first.)
    void check_destination(std::size_t destination)
    {
        if (!still_pinned(destination))
            return;
        if (auto checked = context_.destination_still_checked(destination); checked.is_error()) {
            failed_[destination] = true;
            give_up_destination(destination, io_failure(CopyIoKind::InvalidInput,
                                                       destination_lost_text(plan_.destinations[destination], checked.error())));
        }
    }

    // Asked right before each rename, after the batch's flushes and notices: a destination that
    // stopped being the caller's meanwhile (its owner's records removed) receives no more of the
    // batch's files; those are counted with the destination given up.
    bool still_the_callers(std::size_t destination)
    {
        auto checked = context_.destination_still_checked(destination, DestinationCheckDepth::BeforePublishing);
        if (!checked.is_error())
            return true;
        failed_[destination] = true;
        give_up_destination(destination, io_failure(CopyIoKind::InvalidInput,
                                                       destination_lost_text(plan_.destinations[destination], checked.error())));
        return false;
    }

    // Asked again before each rename: the renames go through the held descriptors, so a root
    // moved away in the middle of the batch would otherwise go on receiving the batch's files
    // where the user no longer looks for them.
    bool still_pinned(std::size_t destination)
    {
        auto held = context_.destination_holds(destination);
        if (!held.is_error())
            return true;
        failed_[destination] = true;
        give_up_destination(destination, io_failure(CopyIoKind::InvalidInput,
                                                       destination_lost_text(plan_.destinations[destination], held.error())));
        return false;
    }

    // Every staged partial made durable before anything is announced. Where one flush of a file
    // system reaches every file on it (syncfs on a local disk) and that file system was
    // remembered before the batch's first partial was written, a destination's partials and
    // their names are made durable by that one flush, whether the copy is read back later or
    // not: its pages are clean then, and dropped after it as after a file's own flush, so the
    // read-back still reads the medium. Elsewhere (FUSE, network clients) each file is flushed
    // itself, many at once from a few threads so that the file system serves them with a few
    // journal commits, and a failure is that file's own. A failed flush of a file system is told
    // as the failing files' own (tell_failed_flush).
    void flush_partials()
    {
        std::map<std::size_t, std::optional<HeldDirectories::Directory>> scopes;   // held by the run
        FileSystemFlush& partials_on = flush_;
        std::vector<std::size_t> open;
        for (std::size_t i = 0; i < staged_.size(); ++i) {
            if (settled_[i])
                continue;
            const auto& file = staged_[i];
            // Looked up for unnamed partials too: a scope no longer in place says the destination
            // was deleted or replaced, whichever road its files take.
            auto [scope, inserted] = scopes.try_emplace(file.destination);
            if (inserted) {
                auto& destination = *context_.held[file.destination];
                auto held = destination.scope_directory(context_.scope);
                if (!held.is_error()) {
                    auto remembered = partials_on.add(held->fd, held->identity.device, held->identity.inode,
                                                      platform::system_filesystem_types());
                    // The scope directory's own name and those above it, when the run made them
                    // for a staged partial, are made durable by the same flush.
                    for (auto& parent : destination.take_unflushed_scope_parents()) {
                        if (remembered.is_error())
                            break;
                        remembered = partials_on.add(parent.fd.get(), parent.identity.device, parent.identity.inode,
                                                     platform::system_filesystem_types());
                        if (remembered.is_error())   // nothing kept to flush it later: flushed now
                            remembered = platform::full_sync(parent.fd.get());
                    }
                    if (remembered.is_error())
                        held = remembered.release_error();
                }
                if (held.is_error()) {
                    give_up_destination(file.destination, flush_failure(held.error()));
                    continue;
                }
                scope->second = *held;
            }
            if (scope->second)
                open.push_back(i);
        }
        scopes_ = &scopes;
        const auto flushed_with_filesystem = [&](std::size_t i) {
            return partials_on.reaches_every_file(device_of(i));
        };
        // A named partial that its file system's flush makes durable needs only a look at what its
        // name holds now, which needs no descriptor. An unnamed one needs none: no name leads to it,
        // so nothing can have taken its place.
        std::vector<OwnFlush> flushes(staged_.size());
        std::vector<std::size_t> to_flush;
        for (auto i : open) {
            if (!flushed_with_filesystem(i)) {
                to_flush.push_back(i);
                continue;
            }
            const auto& file = staged_[i];
            if (file.partial.unnamed.held())
                continue;
            auto found = [&]() -> Result<void> {
                struct stat info {};
                if (platform::sys().fstatat(scopes.at(file.destination)->fd, file.partial.name.c_str(), &info,
                                            AT_SYMLINK_NOFOLLOW) != 0)
                    return AppError::io(errno);
                // A link fails as the open that would not follow it fails.
                if (S_ISLNK(info.st_mode))
                    return AppError::io(ELOOP);
                return check_partial(info, file.partial);
            }();
            if (found.is_error())
                flushes[i].failure = flush_failure(found.error());
        }
        flush_each(to_flush, flushes);
        for (auto i : open)
            if (flushes[i].failure)
                give_up(i, *flushes[i].failure, false);
        // The partials' names too, as a file published alone has them: recovery finds by name
        // whatever a stop leaves unpublished.
        const auto unflushed =
            context_.shared_publication ? context_.shared_publication->flush(partials_on) : partials_on.flush();
        tell_failed_flush(open, unflushed);
        // The partials that file system flush made durable are clean now. Those read back later
        // are dropped as after their own flush: their pages would only push everything else out
        // of memory until then (and a volume that cannot drop them is said in the report). Of
        // the others, those of a chunk or more: dropped, their pages take the next batch's
        // writes, where new pages are what costs (release_written_range); a smaller file is not
        // worth the open. Only advice: no failure counts.
        std::vector<std::size_t> to_drop;
        for (auto i : open) {
            const auto device = device_of(i);
            if (settled_[i] || (!read_back() && staged_[i].size < kStreamChunkBytes) || !flushed_with_filesystem(i) ||
                partials_on.keeps_files_in_memory(device) || unflushed.contains(device))
                continue;
            to_drop.push_back(i);
        }
        on_flush_threads(to_drop.size(), [&](std::size_t n) {
            platform::UniqueFd opened;
            auto partial = descriptor_of(staged_[to_drop[n]], opened);
            if (partial.is_error())
                return;
            const int fd = *partial;
            if (!read_back())
                platform::drop_cached_range(fd, 0, 0);
            else if (!platform::request_uncached(fd))
                context_.uncached_unavailable = true;
        });
        scopes_ = nullptr;
    }

    // A failed flush of a file system says that something on it did not reach the medium, not
    // what. The system keeps a file's write-back failure with the file until a flush of that file
    // reports it, so each of the batch's partials there is then flushed on its own: a file whose
    // own flush fails fails with that failure, the others are on the medium as a file published
    // alone is. Only where no file of the batch, at any of the lanes sharing the flush, tells the
    // failure as its own (the device's cache flush failed, another program's file failed, or the
    // record of it went with a file the system let go of) does it fail every file of the batch
    // there: none of them can be shown to be on the medium.
    void tell_failed_flush(const std::vector<std::size_t>& open, const std::map<dev_t, AppError>& unflushed)
    {
        std::vector<std::size_t> to_tell;
        for (auto i : open) {
            const auto failed = unflushed.find(device_of(i));
            if (settled_[i] || failed == unflushed.end())
                continue;
            // Flushed folder by folder (FUSE, network clients): each file was flushed itself
            // already, and the failure is that of a folder its name lies in.
            if (flush_.reaches_every_file(failed->first))
                to_tell.push_back(i);
            else
                give_up(i, flush_failure(failed->second), false);
        }
        std::vector<OwnFlush> flushes(staged_.size());
        flush_each(to_tell, flushes);
        std::set<dev_t> told;
        for (auto i : to_tell)
            if (flushes[i].failure && flushes[i].by_flush)
                told.insert(device_of(i));
        // Every lane asks, failed or not, so that the lanes meet at the same steps.
        if (context_.shared_publication)
            told = context_.shared_publication->told(told);
        for (auto i : to_tell) {
            if (settled_[i])
                continue;
            if (flushes[i].failure)
                give_up(i, *flushes[i].failure, false);
            else if (!told.contains(device_of(i)))
                give_up(i, flush_failure(unflushed.at(device_of(i))), false);
        }
    }

    // One staged partial's own flush: its outcome, and whether that came from the flush itself
    // (rather than from finding the partial replaced or gone).
    struct OwnFlush {
        std::optional<AppError> failure;
        bool by_flush = false;
    };

    // Flushes each of `which` itself, many at once, into `flushes`. A partial read back later
    // has its pages dropped right after, clean then.
    void flush_each(const std::vector<std::size_t>& which, std::vector<OwnFlush>& flushes)
    {
        on_flush_threads(which.size(), [&](std::size_t n) {
            const auto i = which[n];
            const auto& file = staged_[i];
            auto& outcome = flushes[i];
            auto flushed = [&]() -> Result<void> {
                platform::UniqueFd opened;
                const int partial = TRY(descriptor_of(file, opened));
                // A named partial, opened again by name, must still be the file written.
                if (opened.get() >= 0) {
                    struct stat info {};
                    if (platform::sys().fstat(partial, &info) != 0)
                        return AppError::io(errno);
                    TRY(check_partial(info, file.partial));
                }
                if (auto synced = platform::full_sync(partial); synced.is_error()) {
                    outcome.by_flush = true;
                    return synced;
                }
                // A verified copy is read back from the medium later; its written pages, clean
                // now, would only push everything else out of memory meanwhile (and a volume
                // that cannot drop them is said in the report). Unverified, a file of a chunk or
                // more has its pages dropped too, as after the file system flush.
                if (read_back() && !platform::request_uncached(partial))
                    context_.uncached_unavailable = true;
                else if (!read_back() && file.size >= kStreamChunkBytes)
                    platform::drop_cached_range(partial, 0, 0);
                return {};
            }();
            if (flushed.is_error())
                outcome.failure = flush_failure(flushed.error());
        });
    }

    // Runs `work(0)` … `work(count - 1)` on up to kFlushThreads threads at once, this one among
    // them: on the run's own threads, kept from batch to batch (a thread started per batch and
    // helper made a long card's copy start and end thousands of them).
    void on_flush_threads(std::size_t count, const std::function<void(std::size_t)>& work)
    {
        std::atomic<std::size_t> next{0};
        auto share = [&] {
            for (std::size_t n = next++; n < count; n = next++)
                work(n);
        };
        std::vector<std::shared_ptr<WriterCrew::Job>> helpers;
        for (std::size_t n = 1; n < std::min(count, kFlushThreads); ++n) {
            try {
                helpers.push_back(context_.writers.start(share));
            } catch (const std::system_error&) {
                break;   // the threads already started and this one share the rest
            }
        }
        share();
        for (auto& helper : helpers)
            helper->wait();
    }

    // A descriptor of `file`'s partial while its batch is flushed: an unnamed one's own, written
    // through; a named one opened again by name in its scope directory, into `opened`.
    Result<int> descriptor_of(const StagedFile& file, platform::UniqueFd& opened) const
    {
        if (file.partial.unnamed.held())
            return file.partial.unnamed.fd();
        opened = TRY(platform::open_at(scopes_->at(file.destination)->fd, file.partial.name.c_str(),
                                       O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        return opened.get();
    }

    // Only the very file its writer made: anything else at its name (another file, a folder) was
    // put there by someone else.
    static Result<void> check_partial(const struct stat& info, const StagedPartial& partial)
    {
        if (!S_ISREG(info.st_mode) || FileIdentity{info.st_dev, info.st_ino} != partial.identity)
            return io_failure(CopyIoKind::InvalidInput, "临时文件在传输期间被替换");
        return {};
    }

    bool read_back() const { return context_.verify_mode != verify::VerifyMode::None; }

    // The device of staged file i's partial: that of the file system it lies on, as its scope
    // directory's or its final folder's.
    dev_t device_of(std::size_t i) const { return staged_[i].partial.identity.device; }

    static AppError flush_failure(const AppError& error)
    {
        return io_failure(copy_io_kind(error), fmt::format("发布前同步临时文件失败：{}", io_text(error)));
    }

    PublishIntent intent_of(std::size_t i) const
    {
        const auto& file = staged_[i];
        return PublishIntent{plan_.destinations[file.destination], dest_rel_text(file.relative), file.size, file.xxh64,
                             file.source};
    }

    // Answers false when the callback refused; every file it named is then given up. `together`:
    // recorded with the other lanes' notices of the batch, in one call.
    bool announce(const std::vector<std::size_t>& which, bool together = false)
    {
        if (!context_.publish_intent)
            return true;
        std::vector<PublishIntent> intents;
        intents.reserve(which.size());
        for (auto i : which)
            intents.push_back(intent_of(i));
        auto* shared = together ? context_.shared_publication : nullptr;
        if (intents.empty() && !shared)
            return true;
        auto recorded =
            shared ? shared->record(std::move(intents), *context_.publish_intent) : (*context_.publish_intent)(intents);
        if (!recorded.is_error())
            return true;
        auto blocked = publication_blocked(fmt::format("传输发布记录保存失败：{}", recorded.error().message()));
        for (auto i : which)
            give_up(i, blocked, false);
        return false;
    }

    void announce_all()
    {
        std::vector<std::size_t> open;
        for (std::size_t i = 0; i < staged_.size(); ++i)
            if (!settled_[i])
                open.push_back(i);
        announce(open, true);
    }

    // A folder one publication went through, with the text that says it was replaced.
    struct Through {
        std::string parent;   // below the fixed root
        HeldDirectories::Directory directory;
        std::string_view replaced_text;
    };

    // Gives staged file i its final name once: a named partial by its rename from the scope
    // directory (through both folders), an unnamed one by its link (through the file's folder
    // alone). `published` turns true once the name holds the file.
    Result<std::vector<Through>> publish_once(std::size_t i, bool& published)
    {
        auto& file = staged_[i];
        auto& destination = *context_.held[file.destination];
        auto* directories = TRY(destination.directories_for_next_file());
        const auto final_path = destination.anchor().below_fixed_root(file.relative);
        if (file.partial.unnamed.held()) {
            auto linked = TRY(link_unnamed_no_replace_held(destination.anchor(), *directories, file.partial.unnamed.fd(),
                                                           final_path, file.partial.identity, published,
                                                           ParentFlush::ByCaller, FolderCheck::ByCaller));
            // Named now: its descriptor goes back to the next batch's share.
            file.partial.unnamed.reset();
            return std::vector<Through>{{std::move(linked.parent), linked.directory, kFinalFolderReplacedText}};
        }
        auto parents = TRY(install_partial_no_replace_held(destination.anchor(), *directories,
                                                           destination.scope_relative() + "/" + file.partial.name,
                                                           final_path, file.partial.identity, published,
                                                           ParentFlush::ByCaller, FolderCheck::ByCaller));
        return std::vector<Through>{{parents.partial_parent, parents.partial_dir, kPartialFolderReplacedText},
                                    {parents.final_parent, parents.final_directory(), kFinalFolderReplacedText}};
    }

    // Answers true once the file holds its final name (its folders still to be flushed).
    bool rename_into_place(std::size_t i)
    {
        auto& file = staged_[i];
        for (int attempt = 1;; ++attempt) {
            bool published = false;
            auto through = publish_once(i, published);
            if (!through.is_error()) {
                for (const auto& folder : *through) {
                    renamed_through_.add(file.destination, folder.parent, folder.directory.identity,
                                         folder.replaced_text, i);
                    if (auto kept = touched_.add(folder.directory, file.destination); kept.is_error()) {
                        give_up(i, kept.error(), true);
                        return false;
                    }
                }
                auto shown = dest_rel_text(file.relative);
                files_[file.file].outcomes[file.destination] =
                    file.renamed ? DestOutcome::renamed(std::move(shown))
                                 : DestOutcome::copied(ResultText::borrowed_if_same(shown, file.kept_destination));
                return true;
            }
            if (published || !classify_write_failure(through.error(), false).conflict || attempt == kRenameAttempts) {
                give_up(i, through.error(), published);
                return false;
            }
            // Someone took the name since the file was announced: the conflict name is announced
            // on its own before it is used.
            file.relative = conflict_relative(plan_.destinations[file.destination], file.relative);
            file.renamed = true;
            if (!announce({i}))
                return false;
        }
    }

    const CopyPlan& plan_;
    CopyRunContext& context_;
    std::vector<FileResult>& files_;
    std::vector<bool>& failed_;
    std::vector<StagedFile> staged_;
    std::vector<bool> settled_;
    // Remembered before the batch was written: the partials' flush, then the renamed folders'.
    FileSystemFlush flush_;
    TouchedFolders touched_;
    RenamedThrough renamed_through_;
    // The scope directory of each destination, held while the batch's partials are flushed.
    const std::map<std::size_t, std::optional<HeldDirectories::Directory>>* scopes_ = nullptr;
};

}  // namespace

std::size_t files_per_publication(const CopyPlan& plan) { return plan.files_per_publication.value_or(kBatchFiles); }

void StagedFiles::push_back(StagedFile file)
{
    // Room for a whole batch at once: grown file by file, the list was moved again and again.
    if (files_.empty())
        files_.reserve(files_bound_);
    if (files_.empty() || files_.back().file != file.file) {
        ++files_counted_;
        bytes_ += file.size;
    }
    if (file.partial.unnamed.held())
        ++unnamed_;
    files_.push_back(std::move(file));
}

std::vector<StagedFile> StagedFiles::take()
{
    files_counted_ = 0;
    bytes_ = 0;
    unnamed_ = 0;
    return std::exchange(files_, {});
}

void publish_staged(const CopyPlan& plan, CopyRunContext& context, std::vector<FileResult>& files,
                    std::vector<bool>& failed)
{
    if (context.staged.empty())
        return;
    BatchPublisher(plan, context, files, failed).run();
    context.remember_batch_filesystems(failed);
    // What the batch took while its files were written and published (names, the records of its
    // publication, the reads' blocks) was freed between blocks that stay, in the arenas of the
    // run's threads: given back now, a run of many files holds little beyond its live heap. Once
    // per batch, it costs little next to the batch's flushes.
    platform::release_free_heap();
}

}  // namespace kelvarin::core::pipeline
