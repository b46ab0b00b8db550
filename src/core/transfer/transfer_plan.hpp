#pragma once
// A validated transfer plan and the preview the user confirms before it runs, with their stored
// JSON forms. The plan travels inside every stored transfer record, so its writer and reader
// must agree byte for byte with records written by earlier runs.

#include "core/encoding/wide_json.hpp"
#include "core/media/asset_category.hpp"
#include "core/transfer/identity.hpp"
#include "core/transfer/source_directories.hpp"
#include "core/transfer/transfer_items.hpp"
#include "result.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvarin::core::transfer {

// One node of the preview tree. A plan keeps only the top entries, without children; records of
// earlier builds may hold whole trees.
struct TransferEntry {
    std::string source_path;
    std::string name;
    std::string relative_path;
    bool is_directory = false;
    std::uint64_t size = 0;
    std::uint64_t file_count = 0;
    std::optional<assets::AssetCategory> category;
    std::optional<std::string> reason;
    std::optional<double> duration_seconds;
    std::string destination_relative_path;
    bool creates_directory = false;
    std::vector<TransferEntry> children;
    bool operator==(const TransferEntry&) const = default;
};

struct TransferDestination {
    std::string path;
    std::string label;
    std::optional<std::uint64_t> free_bytes;   // absent when the volume's free space was unavailable
    std::uint64_t required_bytes = 0;
    bool operator==(const TransferDestination&) const = default;
};

struct TransferPreview {
    std::string preview_id;
    std::string kind;   // "fileCopy" or "projectAssets"
    std::vector<TransferEntry> entries;
    std::vector<TransferDestination> destinations;
    std::uint64_t files_total = 0;
    std::uint64_t bytes_total = 0;
    std::vector<std::string> blockers;
    std::vector<std::string> warnings;
    bool operator==(const TransferPreview&) const = default;
};

struct TransferRoot {
    std::string path;
    Identity identity;       // of the destination directory when planned
    std::string volume_id;   // persistent identity of its volume when planned
    bool operator==(const TransferRoot&) const = default;
};

struct TransferPlan {
    std::map<assets::AssetCategory, std::string> asset_directories;
    TransferPreview preview;
    std::string verify;   // "none", "quick" or "full"
    std::optional<std::string> project_id;
    std::optional<std::string> project_name;
    TransferItems items;
    SourceDirectories source_directories;
    std::vector<TransferRoot> roots;   // in the order of the preview's destinations
    bool operator==(const TransferPlan&) const = default;
};

// The folders the plan writes into, as the record keeps them.
std::vector<std::string> root_paths(const TransferPlan& plan);

OrderedJson entry_to_json(const TransferEntry& entry);
// The preview the page is answered with: each top entry with the tree below it, written from the
// plan's items (a plan keeps no other tree), which are in walk order. For a large transfer its
// text is tens of megabytes: the bridge sends it in pieces as it is written.
void write_answered_preview(JsonSink& out, const TransferPlan& plan);
// Snake-case keys; `modified` values need a `CompactJsonWriter` to be written exactly.
void write_plan(JsonSink& out, const TransferPlan& plan);
// The same with an empty `items`: a large plan's items are most of its bytes, and the catalogue
// keeps them in rows of their own.
void write_plan_without_items(JsonSink& out, const TransferPlan& plan);

Result<TransferPreview> read_preview_json(const JsonDocument& document, const Json& value);
Result<TransferPlan> read_plan_json(const JsonDocument& document, const Json& value);

}  // namespace kelvarin::core::transfer
