#pragma once
// The rules that keep the source and every destination of a copy on independent storage, the
// check that every destination can take files without anything being replaced, and the guard
// that snapshots those answers at preflight and checks them again while the work runs: a card
// swapped in the same slot or another disk mounted under a destination's path stops the work
// instead of writing to the wrong place.

#include "core/device/storage_location.hpp"
#include "result.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kelvarin::core::device {

// What a copy takes from where: its refusals name the source and destinations as the user chose
// them (a card and its destination disks, or a project and its archive folder).
enum class CopyKind { CardCopy, ProjectArchive };

// Source against each destination, then every pair of destinations: nested or equal paths,
// a shared volume, a shared physical disk. The first violation is returned (AppError::Other).
Result<void> validate_copy_locations(const StorageLocation& source, const std::vector<StorageLocation>& destinations,
                                     CopyKind kind = CopyKind::CardCopy);

// The refusal of destination `index` (from 0) whose file system refuses writes (EROFS), made by the
// caller, who knows it by the role and disk the user chose it by: "目的地 {n}" and the system's
// error would say neither which disk nor what to do.
using ReadOnlyDestinationRefusal = std::function<AppError(std::size_t index)>;

// For each destination ("目的地 {n}"): its nearest existing ancestor must be a directory on
// which files can be published without replacing anything. One refusing writes is refused by
// `read_only` where given.
Result<void> validate_destination_publish_capabilities(const std::vector<StorageLocation>& destinations,
                                                       const ReadOnlyDestinationRefusal& read_only = {});

class CopyStorageGuard {
public:
    // Resolves the source ("源卡", or "源项目" for an archive) and the destinations ("目的地 {n}", or
    // "归档目标") and applies both checks; a destination refusing writes is refused by `read_only`
    // where given, here and in every later check of this guard.
    static Result<CopyStorageGuard> prepare(const std::filesystem::path& source,
                                            const std::vector<std::filesystem::path>& destinations,
                                            const platform::DiskFacts& facts = platform::system_disk_facts(),
                                            CopyKind kind = CopyKind::CardCopy,
                                            const ReadOnlyDestinationRefusal& read_only = {});

    // Resolves and checks the same paths again and requires the same locations as at preflight.
    Result<void> revalidate(const std::filesystem::path& source, const std::vector<std::filesystem::path>& destinations,
                            const platform::DiskFacts& facts = platform::system_disk_facts()) const;
    // The same for the destinations not given up (`given_up[i]` true: destination i is left out; a
    // shorter list leaves out none): a copy that lost one disk still proves the others.
    Result<void> revalidate_kept(const std::filesystem::path& source, const std::vector<std::filesystem::path>& destinations,
                                 const std::vector<bool>& given_up,
                                 const platform::DiskFacts& facts = platform::system_disk_facts()) const;

    // A fresh guard for the same volumes, for work taken up again after a failure: a card taken
    // out and put back gets a new device node, device number and whole-disk name, but keeps its
    // volume identity, and that is what must match (at every position), as must the destinations'
    // paths; the card may come back under another mount folder.
    Result<CopyStorageGuard> renew(const std::filesystem::path& source, const std::vector<std::filesystem::path>& destinations,
                                   const platform::DiskFacts& facts = platform::system_disk_facts()) const;

    // The volume identity of destination `index` (from 0), or "目的地卷身份记录不存在".
    Result<std::string> destination_volume_identity(std::size_t index) const;

    const StorageLocation& source() const { return source_; }
    const std::vector<StorageLocation>& destinations() const { return destinations_; }

private:
    CopyStorageGuard(StorageLocation source, std::vector<StorageLocation> destinations, CopyKind kind,
                     ReadOnlyDestinationRefusal read_only)
        : source_(std::move(source)), destinations_(std::move(destinations)), kind_(kind),
          read_only_(std::move(read_only)) {}

    StorageLocation source_;
    std::vector<StorageLocation> destinations_;
    CopyKind kind_;
    ReadOnlyDestinationRefusal read_only_;
};

// The spelling callers use for the factory.
inline Result<CopyStorageGuard> prepare_copy_storage_guard(const std::filesystem::path& source,
                                                           const std::vector<std::filesystem::path>& destinations,
                                                           const ReadOnlyDestinationRefusal& read_only = {})
{
    return CopyStorageGuard::prepare(source, destinations, platform::system_disk_facts(), CopyKind::CardCopy, read_only);
}

}  // namespace kelvarin::core::device
