#pragma once
// Where a top-level entry of a transfer lands: its asset category (asset imports) and a free
// name when another entry of the same plan, or a folder already in a destination, has it.

#include "core/media/asset_classification.hpp"
#include "core/transfer/transfer_items.hpp"
#include "core/transfer/transfer_plan.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvarin::core::transfer {

// A file by its own content and name; a folder by the words of its own name, else by the
// categories of the files inside (other ignored; one pending file decides; several categories
// are pending). The files inside are the plan's items [first, end) the walk gathered below the
// entry, which the walk found to be folders and regular files only: the folder is not read again.
assets::AssetClassification classify_entry(const TransferEntry& entry, const TransferItems& items, std::size_t first,
                                           std::size_t end);

// The placement's last component renamed with `counter`: "Footage (2)" for a folder,
// "a (2).txt" / "archive.tar (2).gz" for a file, ".env (2)" for a name without an extension.
std::string numbered_placement(std::string_view placement, bool is_directory, std::uint64_t counter);

}  // namespace kelvarin::core::transfer
