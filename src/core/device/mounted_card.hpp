#pragma once
// Finding a card by its catalogue id (`card_fingerprint` of its volume identity, its name and its
// size) among the volumes mounted now. A card taken out and put back may come back under another
// folder ("A001 1" while an empty "A001" lingers): work taken up again looks for the card itself,
// never for the folder it was planned under.

#include "platform/volumes/disk_facts.hpp"
#include "platform/volumes/media_roots.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace kelvarin::core::device {

// Whether the volume mounted at `mount` is the card `card_id` names, by the name it has now or by
// the mount folder's name that earlier builds keyed cards with. A volume that does not answer
// within the storage deadline is not that card.
bool card_is_mounted_at(const std::filesystem::path& mount, std::string_view card_id,
                        const platform::DiskFacts& facts = platform::system_disk_facts());

// The mount point of the card `card_id` among the current candidate mounts, if it is mounted.
std::optional<std::filesystem::path> find_mounted_card(
    std::string_view card_id, const platform::MediaRoots& media = platform::system_media_roots(),
    const platform::DiskFacts& facts = platform::system_disk_facts());

}  // namespace kelvarin::core::device
