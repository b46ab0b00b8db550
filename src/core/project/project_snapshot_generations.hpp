#pragma once
// The numbered copies of a project's catalogue record kept in `.kelvarin/project-snapshots`
// beneath every project root (and archive copy): one file per write, never changed afterwards,
// so a directory can be recognised as a given project long after the catalogue lost it.
//
// A generation is named by 20 zero-padded decimal digits (its sequence number) and ".json";
// names with "-" and a UUID token after the digits are read too, though this application never
// writes them. New generations take the next number and are created exclusively, so an older one
// is never replaced; a reader proves that the bytes it returns come from the listed file and did
// not change while it read them.
//
// Every operation works through the pinned snapshots directory, never through a path, and every
// refusal begins with the label its caller passes ("项目快照", "旧项目快照" …).

#include "core/fs/stable_directory_guard.hpp"
#include "platform/unique_fd.hpp"
#include "result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace kelvarin::core {

inline constexpr std::string_view kProjectSnapshotsDirectory = ".kelvarin/project-snapshots";
inline constexpr std::size_t kProjectSnapshotMaxBytes = 1024 * 1024;

// The sequence number of a generation file name, or the refusal naming what is wrong with it.
Result<std::uint64_t> project_snapshot_generation_sequence(std::string_view name, std::string_view label);

// The name this application gives the generation of `sequence`: 20 digits and ".json".
std::string project_snapshot_generation_name(std::uint64_t sequence);

struct ProjectSnapshotGenerationCandidate {
    std::string name;
    std::uint64_t sequence = 0;
    dev_t device = 0;   // of the file when it was listed
    ino_t inode = 0;
};

// The newest of `candidates`: the greatest sequence, and between equal sequences (a plain and a
// token name) the name that is greater byte for byte. Nullptr for an empty list.
const ProjectSnapshotGenerationCandidate* newest_project_snapshot_generation(
    const std::vector<ProjectSnapshotGenerationCandidate>& candidates);

class ProjectSnapshotGenerations {
public:
    // Takes the guard of the snapshots directory; dropping the store closes it.
    explicit ProjectSnapshotGenerations(StableDirectoryGuard directory) : directory_(std::move(directory)) {}

    const StableDirectoryGuard& directory() const noexcept { return directory_; }

    // Every generation in the directory, in the order the directory yields them. Anything else
    // in the directory (a link, a subdirectory, a stray file) fails the whole listing; only an
    // AppleDouble companion of an existing generation is passed over.
    Result<std::vector<ProjectSnapshotGenerationCandidate>> candidates(std::string_view label) const;

    // The sequence the next new generation takes: 1 in an empty directory, else the newest
    // plus one (refused once the 64-bit range is used up).
    Result<std::uint64_t> next_sequence() const;

    // Opens the generation `name` without following a link: read-only, or with `create` a new
    // file created exclusively (mode 0600), whose existing name is the Io error EEXIST.
    Result<platform::UniqueFd> open_file(std::string_view name, bool create, std::string_view label) const;

    // The whole content of an open generation, refused above 1 MiB.
    static Result<std::string> read_open_file(int file, std::string_view label);

    // The content of a listed generation, read twice through two opens that must both be the
    // listed file and give the same bytes.
    Result<std::string> read(const ProjectSnapshotGenerationCandidate& candidate, std::string_view label) const;

private:
    StableDirectoryGuard directory_;
};

}  // namespace kelvarin::core
