/*
 * Describes a destination root by its path text plus, when the storage location allows, its volume
 * and path there, and matches kept roots against a run's.
 */
#include "core/disproved/proof_place.hpp"

#include "core/device/path_below_mount.hpp"
#include "core/encoding/lossy_utf8.hpp"
#include "core/log.hpp"

namespace kelvarin::core::disproved {

ProofRoot proof_root(const std::filesystem::path& root, const device::StorageLocation* where)
{
    ProofRoot named{lossy_utf8(root.native()), std::nullopt};
    if (!where || where->volume_identity.empty() || where->mount_point.empty())
        return named;
    const auto below = device::path_below_mount(where->path, where->mount_point);
    if (!below)
        return named;
    // Root "/mnt/a/proj" on mount point "/mnt/a" keeps "proj", which still matches once the volume
    // is mounted at "/mnt/b".
    named.disk = ProofDisk{where->volume_identity, lossy_utf8(below->generic_string())};
    return named;
}

ProofRoot resolve_proof_root(const std::filesystem::path& root)
{
    auto where = device::resolve_storage_location(root, "目的地");
    if (where.is_error()) {
        log_target("kelvarin_lib::core::disproved")
            ->info("校验不符的副本所在的盘无法确认，按路径查找：{}：{}", lossy_utf8(root.native()), where.error().message());
        // A failed lookup is only logged; same_root then compares this root by path text.
        return proof_root(root, nullptr);
    }
    return proof_root(root, &*where);
}

bool same_root(const ProofRoot& kept, const ProofRoot& root)
{
    // Two known disks settle it: equal path texts on different volumes do not match.
    if (kept.disk && root.disk)
        return *kept.disk == *root.disk;
    return kept.path == root.path;
}

std::optional<std::size_t> root_holding(const ProofRoot& kept, const std::vector<ProofRoot>& roots)
{
    // The first match wins, so duplicates give the lowest index.
    for (std::size_t i = 0; i < roots.size(); ++i)
        if (same_root(kept, roots[i]))
            return i;
    return std::nullopt;
}

}  // namespace kelvarin::core::disproved
