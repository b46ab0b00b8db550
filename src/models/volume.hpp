#pragma once
// What the application knows about one mounted volume that it offers as a card: the payload of
// "card://inserted" and "card://removed" and the element of the removable-volume list.

#include "core/encoding/json.hpp"
#include "models/card_hint.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace kelvarin::models {

struct VolumeInfo {
    std::string mount_point;     // the mount path as text (invalid UTF-8 replaced)
    std::string label;           // last component of the mount path, "" when there is none
    std::uint64_t total_bytes = 0;  // 0 when the volume's size cannot be read
    std::uint64_t free_bytes = 0;   // space available to an unprivileged user
    bool is_camera_card = false;    // camera folders or maker-specific files were seen
    CardHint card_hint = CardHint::Unknown;  // the guessed camera maker
    // The volume did not answer its probe in time: nothing but its place and name is known, and
    // it is not offered for copying until it answers.
    bool not_answering = false;

    friend bool operator==(const VolumeInfo&, const VolumeInfo&) = default;
};

// {mountPoint, label, totalBytes, freeBytes, isCameraCard, cardHint, notAnswering}, always all
// seven, in this order.
core::OrderedJson volume_info_to_json(const VolumeInfo& volume);
core::OrderedJson volume_info_list_to_json(const std::vector<VolumeInfo>& volumes);

}  // namespace kelvarin::models
