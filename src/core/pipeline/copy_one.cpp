#include "core/encoding/hashing.hpp"
#include "core/mhl/file_hash.hpp"
#include "core/pipeline/copy_run.hpp"
#include "core/pipeline/descriptor_ops.hpp"
#include "core/pipeline/writers/exclusive_state.hpp"
#include "core/pipeline/io_failure.hpp"
#include "core/pipeline/recovery/recovery.hpp"
#include "core/pipeline/source_failure.hpp"
#include "core/pipeline/stream/streaming_copy.hpp"
#include "core/pipeline/writers/target_writer.hpp"
#include "platform/files/uncached_io.hpp"
#include "platform/syscalls.hpp"
#include "platform/volumes/filesystem_type.hpp"

#include <chrono>
#include <fmt/format.h>
#include <sys/stat.h>
#include <thread>
#include <utility>

namespace kelvarin::core::pipeline {

namespace {

// The mark of a file this program's copy was still writing under its final name (its
// exclusive-publish state in its writing phase), when the open file carries one. A file whose
// state cannot be read says nothing either way.
std::optional<ExclusivePublishState> writing_mark(int fd)
{
    auto state = exclusive_publish_state(fd);
    if (state.is_error() || !*state || (*state)->phase != ExclusivePublishPhase::Writing)
        return std::nullopt;
    return std::move(**state);
}

// A file of the planned size already at a destination's planned path, opened once: to tell an
// interrupted copy of this program's (`mark`), then to compare with the source.
struct Candidate {
    std::size_t destination;
    std::string relative;
    Result<platform::UniqueFd> opened;
    std::optional<ExclusivePublishState> mark;
};

// Where a file goes at one destination: its path below the destination root, as text (names
// joined by "/"). The writers and the batch's publication take it so; the whole path is made only
// where the file is looked at by it, so that a file costs no path split into components.
struct Target {
    std::size_t destination;
    std::string relative;
    bool renamed;
};

constexpr int kAttempts = 3;

// `relative` ("/"-separated, as the plan names it) as appending each of its names to a root would
// leave it below that root: without empty names. A planned path has none, and is taken as it is.
std::string plain_relative(std::string_view relative)
{
    if (!relative.empty() && relative.front() != '/' && relative.back() != '/' &&
        relative.find("//") == std::string_view::npos)
        return std::string(relative);
    std::string plain;
    for (std::size_t start = 0; start <= relative.size();) {
        auto slash = relative.find('/', start);
        if (slash == std::string_view::npos)
            slash = relative.size();
        if (slash > start) {
            if (!plain.empty())
                plain += '/';
            plain.append(relative.substr(start, slash - start));
        }
        start = slash + 1;
    }
    return plain;
}

// `relative` below `base` as one text, for the calls that name the file by its whole path.
std::string joined_below(const std::filesystem::path& base, std::string_view relative)
{
    const auto& text = base.native();
    std::string path;
    // Sized once: a copy of the base alone had to grow again for the separator and the name.
    path.reserve(text.size() + 1 + relative.size());
    path.append(text);
    if (!path.empty() && path.back() != '/' && !relative.empty())
        path += '/';
    path.append(relative);
    return path;
}

// What the planned name at destination k holds now (links followed, as `stat` follows them). A
// folder the current round of a batch run has looked up already is trusted for the rest of the
// round (HeldDirectories), so the name is looked at through its held descriptor: one name, where
// the whole path would walk every folder from "/" again for each file.
int stat_planned_name(const PlannedFileView& file, std::size_t k, const std::string& path,
                      const CopyRunContext& context, struct stat& info)
{
    if (context.publish_together && k < context.held.size() && context.held[k] &&
        context.strategies[k] != PublishStrategy::Exclusive) {
        // A folder the caller made for this task holds no planned name but this run's (see
        // CopyPlan::names_free): as in a folder this run made, nothing is looked up.
        if (context.plan->name_free(k, file.index)) {
            errno = ENOENT;
            return -1;
        }
        const std::string_view relative = file.destination;
        const auto slash = relative.rfind('/');
        const auto& anchor = context.held[k]->anchor();
        const auto folder = slash == std::string::npos ? anchor.relative.native()
                                                       : anchor.below_fixed_root(relative.substr(0, slash));
        const auto name = slash == std::string::npos ? relative : relative.substr(slash + 1);
        if (auto held = context.held[k]->folder_trusted_in_round(folder); held && !name.empty()) {
            // A folder this run made held nothing then, and the run names each planned file once:
            // its planned names are free unless someone else is writing into it meanwhile, which
            // the no-replace rename refuses (the file then takes a conflict name), as it refuses
            // a name taken after any look.
            if (context.held[k]->folder_made_by_run(folder)) {
                errno = ENOENT;
                return -1;
            }
            return platform::sys().fstatat(*held, std::string(name).c_str(), &info, 0);
        }
    }
    return ::stat(path.c_str(), &info);
}

void pause_between_attempts(int attempt) { std::this_thread::sleep_for(std::chrono::milliseconds(200 * attempt)); }

}  // namespace

// A system error is kept as it is, so that the reason can be told (the card removed, the file
// gone); a path the safety rules refuse says so.
Result<platform::UniqueFd> open_source(const CopyPlan& plan, const PlannedFileView& file, CopyRunContext& context)
{
    if (!context.source_files)
        context.source_files.emplace(plan.source, BeneathOpener::RootLook::BeforeEachFolder);
    auto opened = context.source_files->open_file(file.source, "源文件");
    if (opened.is_error() && opened.error().kind() != ErrorKind::Io)
        return io_failure(CopyIoKind::PermissionDenied, fmt::format("源文件不安全或不可读：{}", opened.error().message()));
    auto source = TRY(std::move(opened));
    if (!context.source_in_memory) {
        auto type = platform::system_filesystem_types().type_name(source.get());
        context.source_in_memory = !type.is_error() && platform::keeps_files_in_memory(*type);
    }
    if (context.verify_mode == verify::VerifyMode::Full && !*context.source_in_memory &&
        !platform::request_uncached(source.get()))
        context.uncached_unavailable = true;
    return source;
}

Result<void> CopyRunContext::destination_holds(std::size_t k)
{
    if (light_checks_.size() < guards.size())
        light_checks_.resize(guards.size(), kFullCheckInterval);
    if (light_checks_[k] < kFullCheckInterval) {
        ++light_checks_[k];
        return guards[k]->still_at(probe_paths[k]);
    }
    TRY(guards[k]->revalidate(probe_paths[k]));
    TRY(destination_still_checked(k));
    light_checks_[k] = 0;
    return {};
}

Result<void> CopyRunContext::destination_still_checked(std::size_t k, DestinationCheckDepth depth) const
{
    if (!destination_check)
        return {};
    return (*destination_check)(k, *guards[k], depth);
}

bool CopyRunContext::root_proven_for_folder(std::size_t k, std::string_view folder)
{
    if (!publish_together || strategies[k] == PublishStrategy::Exclusive)
        return false;
    if (proven_folders_.size() < guards.size())
        proven_folders_.resize(guards.size());
    auto& proven = proven_folders_[k];
    if (proven && *proven == folder)
        return true;
    proven = std::string(folder);
    return false;
}

StreamContext CopyRunContext::stream_context()
{
    StreamContext stream;
    stream.scope = scope;
    stream.durability_cache = &durability_cache;
    stream.progress = progress;
    stream.cancel = cancel;
    stream.uncached_unavailable = &uncached_unavailable;
    stream.publish_intent = publish_intent;
    stream.verify_mode = verify_mode;
    stream.source_in_memory = source_in_memory.value_or(false);
    stream.crew = &writers;
    stream.read_ahead = next_file ? &read_next_ : nullptr;
    return stream;
}

void CopyRunContext::read_next_file()
{
    if (!next_file || (ahead && ahead->file == next_file->index) || cancelled())
        return;
    ahead.reset();
    auto source = open_source(*plan, *next_file, *this);
    if (source)
        ahead = read_ahead(*next_file, source.release_value(), kStreamChunkBytes, *cancel);
}

std::optional<StreamSource> CopyRunContext::take_read_ahead(const PlannedFileView& file)
{
    auto taken = std::exchange(ahead, std::nullopt);
    if (!taken || taken->file != file.index)
        return std::nullopt;
    return std::move(taken->source);
}

FileResult copy_one(const CopyPlan& plan, const PlannedFileView& file, std::vector<bool>& failed, CopyRunContext& context)
{
    const auto destinations = plan.destinations.size();
    DestOutcomes outcomes(destinations);
    std::optional<std::uint64_t> stream_digest;
    std::optional<std::uint64_t> candidate_digest;

    // The pinned destination directory must still be the same one before anything is written.
    auto guard_holds = [&](std::size_t k) {
        auto checked = context.destination_holds(k);
        if (checked.is_error()) {
            failed[k] = true;
            outcomes[k] = DestOutcome::failed(destination_lost_text(plan.destinations[k], checked.error()));
            return false;
        }
        return true;
    };

    // True, and remembered for the rest of the run, when the card is gone.
    auto note_source_lost = [&](const AppError& error) {
        if (!source_is_gone(plan.source, error))
            return false;
        context.source_lost = true;
        return true;
    };

    // Where this file was written, and where it waits for its batch's publication: what each
    // destination's count of written bytes keeps of it once it is over.
    std::vector<bool> written_to(destinations, false);
    std::vector<bool> staged_at(destinations, false);
    std::vector<Target> targets;
    std::vector<Candidate> candidates;                             // a file of the same size in place
    std::vector<std::pair<std::size_t, std::string>> conflicting;  // another file holds the name
    const auto folder = std::string_view(file.destination).substr(0, file.destination.rfind('/') + 1);
    const auto relative = plain_relative(file.destination);
    for (std::size_t k = 0; k < destinations; ++k) {
        if (failed[k] || (!context.root_proven_for_folder(k, folder) && !guard_holds(k)))
            continue;
        // A volume that publishes in place creates the file under its final name at once: the
        // caller's quick check comes before that, as the batch road's comes before each rename,
        // so nothing lands in a folder that stopped being the caller's since its last full check.
        if (context.strategies[k] == PublishStrategy::Exclusive) {
            auto checked = context.destination_still_checked(k, DestinationCheckDepth::BeforePublishing);
            if (checked.is_error()) {
                failed[k] = true;
                outcomes[k] = DestOutcome::failed(checked.error().message());
                continue;
            }
        }
        const auto path = joined_below(plan.destinations[k], relative);
        struct stat info {};
        if (stat_planned_name(file, k, path, context, info) != 0) {
            targets.push_back({k, relative, false});
            continue;
        }
        // A file this program was still writing under its final name is an interrupted copy, not
        // the user's: a copy beside it under a conflict name would hide what the real name holds.
        // Whole, it is compared with the source as any file in place is, and taken as this copy
        // when equal; cut short, it is replaced as recovery replaces it (its copy ended after this
        // run's recovery looked), and written afresh. One that its record does not prove as its
        // copy left it stays, and only this file fails here, naming it (the destination takes the
        // others). A file that cannot be opened says nothing either way.
        auto existing = open_file_beneath_io(plan.destinations[k], file.destination, "目的地已有文件");
        auto mark = existing.is_error() ? std::nullopt : writing_mark(existing->get());
        const bool whole = static_cast<std::uint64_t>(info.st_size) == file.size;
        if (mark && !whole) {
            existing->reset();   // closed before it may go: see `resolve_in_place_record`
            auto left = replace_own_unfinished_file(plan.destinations[k], relative, *mark);
            if (left.is_error())
                outcomes[k] = DestOutcome::failed(
                    fmt::format("{}；{}", unproven_unfinished_text(path), left.error().message()));
            else if (*left == MarkedFileLeft::Gone)
                targets.push_back({k, relative, false});
            else
                outcomes[k] = DestOutcome::failed(*left == MarkedFileLeft::InUse ? still_being_written_text(path)
                                                                                 : unproven_unfinished_text(path));
        } else if (whole)
            candidates.push_back({k, relative, std::move(existing), std::move(mark)});
        else
            conflicting.emplace_back(k, relative);
    }

    // The source's digest, read once for every comparison with a file already in place: from the
    // bytes this run already read of the whole file when it holds them (a destination lane's
    // batch, a small file read ahead), so that a resumed copy reads the card once per file.
    std::optional<Result<std::uint64_t>> source_digest;
    auto digest_of_source = [&]() -> const Result<std::uint64_t>& {
        if (!source_digest) {
            source_digest = [&]() -> Result<std::uint64_t> {
                if (context.ahead && context.ahead->file == file.index && context.ahead->source.read_whole) {
                    Xxh64Stream hash;
                    for (const auto& chunk : context.ahead->source.read_before)
                        hash.update(std::span(chunk->data(), chunk->size()));
                    return hash.digest();
                }
                return mhl::xxh64_of_reader(TRY(open_source(plan, file, context)));
            }();
            if (source_digest->has_value())
                candidate_digest = source_digest->value();
        }
        return *source_digest;
    };
    // Whether the file opened at a destination holds the source's bytes.
    auto identical = [&](Result<platform::UniqueFd> opened) {
        auto existing = [&]() -> Result<std::uint64_t> {
            auto file = TRY(std::move(opened));
            if (context.verify_mode != verify::VerifyMode::None && !platform::request_uncached(file.get()))
                context.uncached_unavailable = true;
            return mhl::xxh64_of_reader(std::move(file));
        }();
        return !existing.is_error() && *existing == digest_of_source().value();
    };
    // The same for the file at `relative` below destination k.
    auto identical_at = [&](std::size_t k, const std::string& relative) {
        return identical(open_file_beneath_io(plan.destinations[k], relative, "目的地已有文件"));
    };

    if (!candidates.empty()) {
        if (const auto& digest = digest_of_source(); digest.is_error()) {
            for (const auto& candidate : candidates)
                outcomes[candidate.destination] =
                    DestOutcome::failed(source_failure_text(plan.source, digest.error(), plan.source_kind));
        } else {
            for (auto& candidate : candidates) {
                const auto k = candidate.destination;
                const auto skipped =
                    DestOutcome::skipped(ResultText::borrowed_if_same(file.destination, plan.kept_path(file.destination)));
                if (!candidate.mark) {
                    if (identical(std::move(candidate.opened)))
                        outcomes[k] = skipped;
                    else
                        conflicting.emplace_back(k, candidate.relative);
                    continue;
                }
                const auto path = joined_below(plan.destinations[k], candidate.relative);
                auto compared = identity_of(candidate.opened->get());
                if (compared.is_error() || !identical(std::move(candidate.opened))) {
                    outcomes[k] = DestOutcome::failed(differs_from_source_text(path));
                    continue;
                }
                auto adopted = adopt_in_place_file(plan.destinations[k], candidate.relative, *compared, *candidate.mark);
                outcomes[k] = adopted.is_error()
                                  ? DestOutcome::failed(fmt::format("{}；{}", uncommitted_file_text(path),
                                                                    adopted.error().message()))
                                  : skipped;
            }
        }
    }

    // Another file holds the name. A conflict copy of this same file made by an earlier offload
    // counts as this file already copied: a new conflict name would only add a duplicate. It is
    // told found beside the name, which still holds other bytes.
    for (const auto& [k, taken_relative] : conflicting) {
        std::optional<std::string> earlier;
        for (const auto& taken : taken_conflict_paths(joined_below(plan.destinations[k], taken_relative))) {
            struct stat info {};
            if (::lstat(taken.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
                static_cast<std::uint64_t>(info.st_size) != file.size || digest_of_source().is_error())
                continue;
            auto below = path_below(taken, plan.destinations[k]);
            if (below && identical_at(k, dest_rel_string(*below))) {
                earlier = dest_rel_string(*below);
                break;
            }
        }
        if (earlier)
            outcomes[k] = DestOutcome::beside(*earlier);
        else
            targets.push_back({k, conflict_relative(plan.destinations[k], taken_relative), true});
    }

    if (targets.empty()) {
        for (std::size_t k = 0; k < destinations; ++k) {
            if (outcomes[k].found_in_place())
                guard_holds(k);
        }
        context.progress->bytes_done.fetch_add(file.size, std::memory_order_relaxed);
    }

    for (int attempt = 1; attempt <= kAttempts && !targets.empty(); ++attempt) {
        if (context.cancelled()) {
            for (const auto& target : targets)
                outcomes[target.destination] = DestOutcome::failed(std::string(kCancelledText));
            break;
        }
        // Each destination was checked just before the first attempt, unless existing files were
        // hashed since; a later attempt follows a failed one and checks again.
        if (attempt > 1 || source_digest)
            std::erase_if(targets, [&](const Target& target) { return !guard_holds(target.destination); });
        if (targets.empty())
            break;
        auto bytes_before = context.progress->bytes_done.load(std::memory_order_relaxed);

        std::vector<WriteTarget> writes;
        std::vector<StagedPartial> staged(targets.size());
        for (std::size_t i = 0; i < targets.size(); ++i) {
            auto k = targets[i].destination;
            const bool exclusive = context.strategies[k] == PublishStrategy::Exclusive;
            writes.push_back({plan.destinations[k], targets[i].relative, context.held[k].get(), exclusive,
                              context.publish_together && !exclusive ? &staged[i] : nullptr});
            written_to[k] = true;
        }
        // The first attempt streams what was read of the file while the previous one published.
        auto ahead = attempt == 1 ? context.take_read_ahead(file) : std::nullopt;
        auto source = ahead ? Result<platform::UniqueFd>(std::move(ahead->fd)) : open_source(plan, file, context);
        if (source.is_error()) {
            // A removed card fails every attempt the same way: no attempt waits for it.
            if (attempt < kAttempts && !context.cancelled() && !note_source_lost(source.error())) {
                context.progress->bytes_done.store(bytes_before, std::memory_order_relaxed);
                pause_between_attempts(attempt);
                continue;
            }
            for (const auto& target : targets)
                outcomes[target.destination] =
                    DestOutcome::failed(context.cancelled() ? std::string(kCancelledText)
                                                            : source_failure_text(plan.source, source.error(), plan.source_kind));
            break;
        }

        StreamSource streamed{source.release_value(), {}, false};
        if (ahead) {
            streamed.read_before = std::move(ahead->read_before);
            streamed.read_whole = ahead->read_whole;
        }
        auto stream_context = context.stream_context();
        stream_context.source = file.source;
        auto stream = copy_streaming(std::move(streamed), file.size, file.modified, writes, stream_context);
        std::vector<Target> next;
        bool landed_somewhere = false;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            auto& target = targets[i];   // a staged target's text moves to the staged file
            auto k = target.destination;
            auto slot = std::find_if(stream.failures.begin(), stream.failures.end(),
                                     [&](const SlotError& error) { return error.target == i; });
            if (slot != stream.failures.end()) {
                if (slot->conflict && attempt < kAttempts)
                    next.push_back({k, conflict_relative(plan.destinations[k], target.relative), true});
                else if (slot->fatal) {
                    failed[k] = true;
                    outcomes[k] = DestOutcome::failed(slot->message);
                } else if (attempt < kAttempts)
                    next.push_back(target);
                else if (stream.read_error)
                    outcomes[k] = DestOutcome::failed(
                        is_source_ended_early(slot->message)
                            ? source_failure_text(plan.source, *stream.read_error, plan.source_kind)
                            : read_also_failed_text(slot->message, *stream.read_error));
                else
                    outcomes[k] = DestOutcome::failed(slot->message);
                continue;
            }
            landed_somewhere = true;
            if (writes[i].staged) {
                // Written in full but not published: the run publishes it with the others (after
                // checking the destination once more), unless the read went wrong meanwhile.
                if (stream.read_error) {
                    discard_staged_partial(*context.held[k], context.scope, staged[i]);
                    outcomes[k] = DestOutcome::failed(read_failed_text(*stream.read_error));
                    continue;
                }
                context.staged.push_back({context.file_index, k, std::move(target.relative), target.renamed,
                                          file.size, stream.digest, plan.kept_path(file.destination),
                                          std::string(file.source), std::move(staged[i])});
                staged_at[k] = true;
                continue;   // its outcome is set when it is published
            }
            if (!guard_holds(k))
                continue;
            if (stream.read_error) {
                // Published already: copying again would leave a second copy under a conflict name.
                outcomes[k] = DestOutcome::failed(read_failed_after_publish_text(*stream.read_error));
                continue;
            }
            auto shown = dest_rel_text(target.relative);
            outcomes[k] = target.renamed ? DestOutcome::renamed(shown)
                                          : DestOutcome::copied(ResultText::borrowed_if_same(shown, plan.kept_path(file.destination)));
        }
        if (landed_somewhere)
            stream_digest = stream.digest;
        targets = std::move(next);
        if (targets.empty())
            break;
        if (stream.read_error ? source_is_gone(plan.source, *stream.read_error) : !source_volume_present(plan.source)) {
            // The card was pulled while this file was read: say so instead of the writers' words.
            context.source_lost = true;
            for (const auto& target : targets)
                outcomes[target.destination] = DestOutcome::failed(source_removed_text(plan.source_kind));
            break;
        }
        context.progress->bytes_done.store(bytes_before, std::memory_order_relaxed);
        pause_between_attempts(attempt);
    }

    // Each destination counts the file whole where it landed or waits for its batch, as the run's
    // bytes do, and nothing of a write that failed there: a destination's row follows its files
    // as they are written, never only as their batch ends.
    for (std::size_t k = 0; k < destinations; ++k) {
        const bool kept = outcomes[k].landed() || staged_at[k];
        if (kept || written_to[k])
            context.progress->end_written(plan.destinations[k], kept ? file.size : 0);
    }
    return FileResult(file.index, std::move(outcomes), stream_digest ? stream_digest : candidate_digest);
}

}  // namespace kelvarin::core::pipeline
