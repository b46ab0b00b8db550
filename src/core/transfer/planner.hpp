#pragma once
// Turns a transfer request into the exact plan the run will follow and the preview the user
// confirms. Only reads the file system. Trouble with the request or a destination ends
// planning with an error; trouble with a source or with the fit of the transfer becomes a
// blocker in the preview, so the user sees every problem at once.

#include "core/media/asset_routing.hpp"
#include "core/transfer/revalidate_pending.hpp"
#include "core/transfer/transfer_plan.hpp"
#include "core/transfer/request.hpp"
#include "result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kelvarin::core::transfer {

inline constexpr std::string_view kFileCopyKind = "fileCopy";
inline constexpr std::string_view kProjectAssetsKind = "projectAssets";

// How many entry levels a stored preview may hold: a task record nests its plan, preview and
// entry tree inside at most 127 JSON arrays and objects, and each entry level takes two.
inline constexpr std::size_t kMaxStoredEntryDepth = 61;

// `routes` is null for a file copy and the project's routes for an asset import. `volumes` tells
// each destination's volume and free space: the same lookups the start and the run check again.
Result<TransferPlan> plan(const TransferRequest& request, const assets::AssetRoutes* routes,
                          const VolumeLookups& volumes = system_volume_lookups());

// The files and bytes below (and including) one walked node.
struct WalkTotals {
    std::uint64_t size = 0;
    std::uint64_t file_count = 0;
};

// Walks one source node, `depth` 1 for a top-level source: appends an item for it and for every
// node below it, depth first in name order, each landing at its walk path below `relative`, with
// its identity as read when the walk met it (a folder's before its names were listed, so a name
// added or removed after the listing changes the folder from what the plan holds and the run's
// checks refuse the plan), and (path, identity) of every directory to `directories`. Special
// files, links, names that are not UTF-8 and trees deeper than a stored record can hold fail the
// node; what was appended before the failure is the caller's to drop.
Result<WalkTotals> walk(const std::filesystem::path& path, const std::string& relative,
                        TransferItems& items, SourceDirectories& directories,
                        std::size_t depth = 1);

}  // namespace kelvarin::core::transfer
