#pragma once
// Where a proof lies, as the program knows the place: the destination root a run wrote into (the
// owned folder: a project's, its backup, an archive, a transfer's destination) by the disk it lies
// on and its path on that disk, and the copy's path below the root. A disk comes back at another
// mount folder ("/media/<user>/<LABEL>1" while "<LABEL>" is taken), on another reader port or
// after its mount folder was renamed, and keeps both: every run that writes into the root again
// meets the proofs kept there, whichever folder it names the root by. A proof an earlier build kept
// knows only the root's path text; it is found by that.

#include "core/device/storage_location.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelvarin::core::disproved {

struct ProofDisk {
    std::string volume;           // the file system's identity (`StorageLocation::volume_identity`)
    std::string root_on_volume;   // the root below the volume's mount point, "/"-separated; "" for the mount point
    bool operator==(const ProofDisk&) const = default;
};

struct ProofRoot {
    std::string path;                // the root as the run names it, the text a proof keeps
    std::optional<ProofDisk> disk;   // none where the program could not tell the disk
    bool operator==(const ProofRoot&) const = default;
};

// The root `root` as a proof names it: its path as text (invalid UTF-8 replaced, as the catalogue
// keeps a destination), and its disk where `where` (its storage location) tells it.
ProofRoot proof_root(const std::filesystem::path& root, const device::StorageLocation* where);

// The same, with the root's storage location resolved now (bounded by the storage deadline); a root
// whose disk cannot be told keeps its path alone.
ProofRoot resolve_proof_root(const std::filesystem::path& root);

// Whether a proof kept with the root `kept` lies in the run's root `root`: on the same disk at the
// same path there, or, where either does not know its disk, at the same path text. Another disk
// mounted at the folder a proof names is another place.
bool same_root(const ProofRoot& kept, const ProofRoot& root);

// The root among `roots` that holds a proof kept with the root `kept`.
std::optional<std::size_t> root_holding(const ProofRoot& kept, const std::vector<ProofRoot>& roots);

}  // namespace kelvarin::core::disproved
