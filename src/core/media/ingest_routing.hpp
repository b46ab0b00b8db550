#pragma once
// Where a card's clips land in a project: the first folder of the routing preset (pre-order)
// whose ingest rule names the clip's kind, and optionally a roll folder (R01 … R99) that keeps
// one card apart from the next. Reads the preset and directory listings; writes nothing.

#include "models/media_kind.hpp"
#include "models/preset.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::core::routing {

struct Route {
    std::string dir;             // folder names from the top of the tree, "/"-joined
    bool roll_subfolder = false;
    bool operator==(const Route&) const = default;
};

struct ClipRoutes {
    Route fallback;              // for clips whose kind has no route
    std::string roll;            // empty when no route uses roll folders
    std::string fallback_dir;    // display directories: the route dir, plus "/roll" where it applies
    std::optional<std::string> video_dir;
    std::optional<std::string> photo_dir;
    std::optional<std::string> audio_dir;
    std::optional<Route> video;
    std::optional<Route> photo;
    std::optional<Route> audio;

    const std::optional<Route>& route_for(models::MediaKind kind) const;
    const std::optional<std::string>& display_dir_for(models::MediaKind kind) const;
};

// The route of `kind`: a camera placeholder node is named after `slot`, every other node by its
// name in `lang`; a node that routes the kind ends the search below it.
std::optional<Route> find_route(std::span<const models::PresetNode> nodes, models::MediaKind kind,
                                std::string_view lang, std::string_view slot, const std::vector<std::string>& prefix = {});

// "R07", "r07" → 7; anything but R and exactly two ASCII digits is no roll.
std::optional<unsigned> parse_roll(std::string_view text);
// The highest roll among the real sub-directories of `directory` (links never count).
std::optional<unsigned> max_roll_in(const std::filesystem::path& directory);
// The previous roll of the card when there is one; else one past the highest roll found in the
// parents or reserved by sessions; empty once R99 is taken.
std::string allocate_roll_with_reservations(std::span<const std::filesystem::path> parents,
                                            const std::optional<std::string>& previous,
                                            std::span<const std::string> reserved);

// The reports folder of a tree, "/"-joined in `lang`: the first node with the role "reports", else
// the first named like one; camera placeholders and their subtrees never hold it.
std::optional<std::string> find_reports_dir(std::span<const models::PresetNode> nodes, std::string_view lang);

// "{dir}/{roll}" when the roll applies to the route, else the route's dir.
std::string display_directory(const Route& route, std::string_view roll);

}  // namespace kelvarin::core::routing
