#pragma once
// What the page sends to ask for a transfer preview: the sources, the destinations (or a
// project for an asset import), the verification mode and the user's asset choices.

#include "core/encoding/json.hpp"
#include "core/media/asset_category.hpp"
#include "core/media/asset_routing.hpp"
#include "result.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelvarin::core::transfer {

struct TransferRequest {
    std::vector<std::string> sources;
    std::vector<std::string> destinations;
    std::string verify;                                          // "quick", "none" or "full"
    std::optional<std::string> project_id;                       // present: an asset import
    bool split_folders = false;
    std::map<std::string, assets::AssetCategory> assignments;    // source path → the user's category
    assets::AssetDirectories asset_directories;                  // the user's folder per category
};

// The object form (camelCase keys, unknown keys ignored, only `verify` required) or the array
// of the seven values in field order, of which the last three may be left off.
Result<TransferRequest> read_transfer_request(const Json& value);

}  // namespace kelvarin::core::transfer
