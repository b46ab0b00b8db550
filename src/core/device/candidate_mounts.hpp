#pragma once
// The mounted volumes that may be cards: the directories directly beneath the media roots that
// are mount points of their own (their device differs from that of "/").

#include "platform/volumes/media_roots.hpp"

#include <filesystem>
#include <vector>

namespace kelvarin::core::device {

// Roots in their order, each root's entries in the order the directory yields them (unsorted).
// Entries that cannot be examined are left out, except a mount point that does not answer (it
// is a volume whether or not it answers), an unreadable root contributes nothing; when "/"
// cannot be examined every directory qualifies.
std::vector<std::filesystem::path> list_candidate_mounts(
    const platform::MediaRoots& media = platform::system_media_roots());

}  // namespace kelvarin::core::device
