#pragma once
// The two writer bodies of one streamed target: atomic (a partial file, unnamed in its final
// folder and linked into place, or named in the run's scope and renamed into place, never
// replacing) and exclusive (created under its final name with a
// transaction record and a state attribute, for volumes that cannot rename without replacing).
// Both receive chunks until the reader closes the queue, check the byte count, ask the
// publication gate, and only then make the file durable and publish it. The atomic writer can
// instead stop before the gate with the partial complete ("staged"), for a run that publishes
// its files together.

#include "core/pipeline/stream/chunk_channel.hpp"
#include "core/pipeline/stream/stream_context.hpp"

#include <optional>

namespace kelvarin::core::pipeline {

class RunDestination;

// `relative`: the final file's path below the destination root, its names joined by "/".
std::optional<WriteFail> write_target_atomic(const std::filesystem::path& root, std::string_view relative,
                                             RunDestination& destination, std::uint64_t expected_size,
                                             std::optional<FileTime> modified, ChunkReceiver receiver,
                                             const StreamContext& context, StagedPartial* staged = nullptr);

// Lets go of a staged partial that will not be published: an unnamed one by closing it, a named
// one by removing it while it is still the file written and its scope (named `scope`) still the
// run's own.
void discard_staged_partial(RunDestination& destination, const std::string& scope, StagedPartial& staged);

// `destination`: the run's hold on it, which says whether a missing root or folder is the run's to
// make; the file itself is written by path.
std::optional<WriteFail> write_target_exclusive(const std::filesystem::path& root,
                                                const std::filesystem::path& final_path, RunDestination& destination,
                                                std::uint64_t expected_size, std::optional<FileTime> modified,
                                                ChunkReceiver receiver, const StreamContext& context);

// Shared by both writers: writes every chunk until the queue closes, reporting the running
// total for the destination root; answers the total written. A long file's ranges are written
// back and dropped from memory as it goes; a write-back failure met then is the writer's.
// `write_back` false leaves the file's write-back alone: on a file system that keeps its files
// in memory there is none.
Result<std::uint64_t> receive_and_write(int fd, const std::filesystem::path& root, ChunkReceiver& receiver,
                                        const StreamContext& context, bool write_back = true);

// Under verification the file's pages are dropped as they are written, so verification reads
// what reached the medium; a refusal is recorded for the run's report. Answers whether they are.
bool request_uncached_for_verification(int fd, const StreamContext& context);

// Sets the file's modification time, leaving the access time alone.
void set_modification_time(int fd, const FileTime& time);

}  // namespace kelvarin::core::pipeline
