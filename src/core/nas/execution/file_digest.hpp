#pragma once
// Full-content digests of NAS source and archive files: byte count, SHA-256 and xxHash64 in one
// pass of 1 MiB reads, with the file's stamp compared before and after, so a file that changed
// while it was read is never taken for the content it had when the read began.

#include "core/cancel.hpp"
#include "core/nas/descriptors.hpp"
#include "core/nas/records/network_plan.hpp"
#include "core/nas/network_progress.hpp"
#include "platform/unique_fd.hpp"
#include "result.hpp"

#include <string_view>

namespace kelvarin::core::nas {

inline constexpr std::size_t kNasChunkBytes = 1024 * 1024;

// A source file (any link count).
Result<FileDigest> digest_file(int file, const Cancel& cancel);
// An archive file (exactly one link); every chunk is added to `bytes_done` and reported. A file
// whose times alone move during the read is read again once it holds still; `proven` gets the
// stamp of the pass answered.
Result<FileDigest> digest_file_observed(int file, const Cancel& cancel, NetworkProgress& progress,
                                        const ProgressSink& sink, FileStamp* proven = nullptr);
// The digest of the source file kept open by the caller, under the source rules but with progress.
Result<FileDigest> digest_source_observed(int file, const Cancel& cancel, NetworkProgress& progress,
                                          const ProgressSink& sink);
// Bytes in memory (the manifest), in the same chunks, checking cancellation before each.
Result<FileDigest> digest_reader(std::string_view bytes, const Cancel& cancel);

// Opens a planned file beneath the pinned source directory without following any link: a
// regular file on the source's own file system.
Result<platform::UniqueFd> open_planned_source(int source_root, std::string_view relative_path);

}  // namespace kelvarin::core::nas
