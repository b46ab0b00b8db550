#pragma once
// What a directory may hold and still count as empty for a first owner claim: nothing, or only
// the application's own traces: one `.kelvarin` (ASCII case ignored; a second such entry, as on
// a case-sensitive volume, is content) holding nothing but the directory claim and owner
// markers, temporary marker files left by an interrupted install, the copy-partials folder of
// copies that are over (their scopes, owners and partial files, which recovery removes), the
// AppleDouble companions macOS leaves beside these on exFAT, and the files the caller knows an
// earlier run of its own left there (with the folders that hold nothing else). Everything else is
// the user's content.

#include "core/fs/stable_directory_guard.hpp"
#include "result.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::core {

// Files an earlier run of the program wrote into a folder it then lost (the reports and manifest
// a card copy left in a backup deleted under it), by their paths below that folder, names joined
// by "/": the program's own, not the user's.
using OwnLeftovers = std::vector<std::string>;

// By path, before anything is written. A marker found must be a valid owner (a damaged one is
// refused with its error).
Result<bool> directory_is_empty_for_owner_claim(const std::filesystem::path& dir, const OwnLeftovers& own = {});

// Beneath the guard, after the provisional claim is durable: content created while the claim
// was being made is noticed here. Markers are recognised by name without being read.
Result<bool> directory_still_empty_after_provisional_claim(const StableDirectoryGuard& guard,
                                                           const OwnLeftovers& own = {});

// True when `name` in the metadata directory `metadata` is a regular file of at most 4096
// bytes; a missing name is an Io error.
Result<bool> safe_owner_temp_at_open_metadata(int metadata, std::string_view name);

}  // namespace kelvarin::core
