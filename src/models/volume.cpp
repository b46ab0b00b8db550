/*
 * Turns volume records into JSON, with the list built from the single form so both agree in keys
 * and order.
 */
#include "models/volume.hpp"

namespace kelvarin::models {

core::OrderedJson volume_info_to_json(const VolumeInfo& volume)
{
    core::OrderedJson json = core::OrderedJson::object();
    json["mountPoint"] = volume.mount_point;
    json["label"] = volume.label;
    json["totalBytes"] = volume.total_bytes;
    json["freeBytes"] = volume.free_bytes;
    json["isCameraCard"] = volume.is_camera_card;
    json["cardHint"] = card_hint_text(volume.card_hint);
    // The sizes are written even when this is true, so a reader checks it before taking 0 as a
    // real size.
    json["notAnswering"] = volume.not_answering;
    return json;
}

core::OrderedJson volume_info_list_to_json(const std::vector<VolumeInfo>& volumes)
{
    core::OrderedJson list = core::OrderedJson::array();
    for (const auto& volume : volumes)
        list.push_back(volume_info_to_json(volume));
    return list;
}

}  // namespace kelvarin::models
