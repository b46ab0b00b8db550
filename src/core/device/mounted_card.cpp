#include "core/device/mounted_card.hpp"

#include "core/deadline_call.hpp"
#include "core/device/candidate_mounts.hpp"
#include "core/device/storage_location.hpp"
#include "core/device/volume_queries.hpp"
#include "core/media/card_fingerprint.hpp"

#include <system_error>

namespace kelvarin::core::device {

bool card_is_mounted_at(const std::filesystem::path& mount, std::string_view card_id,
                        const platform::DiskFacts& facts)
{
    std::error_code error;
    if (!std::filesystem::is_directory(mount, error) || !mount_available_for_path(mount))
        return false;
    // A card that stopped answering must not hold the caller: the look is bounded.
    auto identity = call_with_deadline<std::string>(mount.string(), kStorageDeadline, [mount, facts] {
        return persistent_volume_identity(mount, "源卡", facts);
    });
    if (identity.is_error())
        return false;
    const auto total_bytes = volume_space(mount).total_bytes;
    for (const auto& name : {card_label(mount, facts), mount_folder_label(mount)})
        if (card_fingerprint(*identity, name, total_bytes) == card_id)
            return true;
    return false;
}

std::optional<std::filesystem::path> find_mounted_card(std::string_view card_id, const platform::MediaRoots& media,
                                                       const platform::DiskFacts& facts)
{
    for (const auto& mount : list_candidate_mounts(media))
        if (card_is_mounted_at(mount, card_id, facts))
            return mount;
    return std::nullopt;
}

}  // namespace kelvarin::core::device
