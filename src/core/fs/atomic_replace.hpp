#pragma once
// The one write that replaces an existing file: the application's own small state files (the
// preset file) are rewritten as a whole through a temporary file and a rename over the old one.
// It is refused on volumes without atomic no-replace publishing, where a replace could not be
// made safe, and never replaces a link or anything but a regular file.

#include "platform/volumes/filesystem_type.hpp"
#include "result.hpp"

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace kelvarin::core {

// What a replaced file must survive. Durable: a crash of the machine (the bytes are flushed
// before the rename and the directory after it). ThisRunOnly: nothing past the running program,
// such as this launch's address, which means nothing once the program is gone; a reader still
// sees the whole old or the whole new file, and the write waits on no flush of the disk, which
// on a busy disk costs the flushes of everyone's pending writes.
enum class Persistence { Durable, ThisRunOnly };

// Replaces (or creates) the regular file at `final_path` with `bytes`. The parent directory is
// created when missing. The publish is reported only when the parent is still the directory
// written into and the final name is still the file written; otherwise the error says what was
// replaced. A temporary file (".<name>.kvtmp-<uuid>") never outlives a failed call while it is
// still the one written here.
Result<void> atomic_write_with_fixed_parent(const std::filesystem::path& final_path, std::string_view bytes,
                                            std::string_view label, Persistence persistence,
                                            const platform::FilesystemTypes& types = platform::system_filesystem_types());

// The same, Durable.
Result<void> atomic_write_with_fixed_parent(const std::filesystem::path& final_path, std::string_view bytes,
                                            std::string_view label,
                                            const platform::FilesystemTypes& types = platform::system_filesystem_types());

// Removes the temporary files that writes of the call above left in `directory` when the process
// was killed mid-write: regular files named ".<name>.kvtmp-<uuid>", and nothing else. Only for
// start-up, before anything of this process writes there. Answers how many were removed.
Result<std::size_t> remove_stale_replace_temporaries(const std::filesystem::path& directory);

}  // namespace kelvarin::core
