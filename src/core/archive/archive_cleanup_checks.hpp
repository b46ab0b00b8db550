#pragma once
// The proof an archive must give before the local copy of its project may go: the archive on
// disk, re-read in full, still matches its manifest, and every file of the local folder is in
// that manifest with the same size and content. Both checks only read; a refusal tells the user
// to keep the local copy (or not to restore an old record).

#include "core/mhl/proven_digests.hpp"
#include "result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kelvarin::core::archive {

// What one cleanup has read of the archive's files and of the local folder's: a cleanup proves the
// archive more than once (before the folder is released, after, and once it is renamed), and each
// proof after the first reads only the files that may have changed since.
struct CleanupDigests {
    mhl::ProvenDigests archive;
    mhl::ProvenDigests local;   // by path below the local folder, whatever its name at the time
};

// Before the local copy of an archived project is cleaned up. An archive made with exclusions
// never qualifies: it does not hold the whole project.
Result<void> ensure_archive_safe_to_cleanup(const std::filesystem::path& project_folder,
                                            const std::filesystem::path& archive_dir,
                                            const std::filesystem::path& mhl_path,
                                            const std::vector<std::string>& excludes,
                                            CleanupDigests* proven = nullptr);

// Before the record of a project cleaned up by an older build is restored: the manifest must be
// a regular file inside the archive that verifies and lists exactly the recorded totals.
Result<void> ensure_archive_manifest_valid(const std::filesystem::path& archive_dir,
                                           const std::filesystem::path& mhl_path, std::uint64_t expected_files,
                                           std::uint64_t expected_bytes);

}  // namespace kelvarin::core::archive
