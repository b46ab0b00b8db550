/*
 * Recognises a card by computing its fingerprint again from the volume mounted now and comparing
 * it with the wanted id. The search tries the candidate mounts in list order and returns the first
 * match; each probe has its own deadline, so several silent mounts add up their waits.
 */
#include "core/device/mounted_card.hpp"

#include "core/deadline_call.hpp"
#include "core/device/candidate_mounts.hpp"
#include "core/device/storage_location.hpp"
#include "core/device/volume_queries.hpp"
#include "core/media/card_fingerprint.hpp"

#include <string>
#include <system_error>

namespace kelvarin::core::device {

bool card_is_mounted_at(const std::filesystem::path& mount, std::string_view card_id,
                        const platform::DiskFacts& facts)
{
    // A card that stopped answering must not hold the caller: the whole look is bounded.
    auto matches = call_with_deadline<bool>(
        mount.string(), kStorageDeadline, [mount, facts, wanted = std::string(card_id)]() -> Result<bool> {
            std::error_code error;
            if (!std::filesystem::is_directory(mount, error) || !mount_available_for_path(mount))
                return false;
            const auto identity = TRY(persistent_volume_identity(mount, "源卡", facts));
            const auto total_bytes = TRY(read_volume_space(mount)).total_bytes;
            // Identity and size are the same in both tries and only the name differs, so a card
            // catalogued under either name is found.
            for (const auto& name : {card_label(mount, facts), mount_folder_label(mount)})
                if (card_fingerprint(identity, name, total_bytes) == wanted)
                    return true;
            return false;
        });
    // A failed look and a passed deadline both count as "not this card"; the caller never sees the
    // error.
    return !matches.is_error() && *matches;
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
