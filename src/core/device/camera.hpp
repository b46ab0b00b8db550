#pragma once
// Naming the camera maker of a card from the evidence it offers: the folder layouts cameras
// create, raw and clip extensions, DCIM folder and clip names, and the maker written inside
// sampled media files. The volume probe and the card summary both use the vote at the end, so
// a card gets the same hint wherever it is shown.
//
// All names are compared upper-cased in ASCII, so the file system's letter case never matters.

#include "models/card_hint.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::core::device::camera {

using models::CardHint;

// The upper-cased extension of the last component of `path` ("" for a name without a dot, a
// name whose only dot leads it such as .hidden, a name ending in a dot, and ".." or ".").
std::string extension(std::string_view path);

// The maker whose raw or clip format uses this upper-cased extension (CR3 canon, ARW sony …).
std::optional<CardHint> extension_hint(std::string_view upper_extension);

// Whether a file counts as camera media for detection: a maker extension or one of the common
// photo and clip containers. Independent of the user's media extension lists.
bool media_file(std::string_view path);

// The maker whose folder layout this upper-cased folder path (relative to the card root, "/"
// separators) shows; only its first two components are looked at.
std::optional<CardHint> path_hint(std::string_view upper_folder_path);

// The maker of a folder directly inside DCIM, from its name (100CANON, 101MSDCF, DJI_001 …).
std::optional<CardHint> dcim_folder_hint(std::string_view name);

// Reads the maker written inside one file; `path` is the file to open, `upper_extension` its
// extension. The default reader is `camera_metadata::read_brand`.
using BrandReader = std::function<std::optional<CardHint>(const std::filesystem::path& path,
                                                          std::string_view upper_extension)>;

// The most metadata reads one card's vote may make, whatever its size.
inline constexpr int kMetadataReadBudget = 48;

// The card-maker vote over `files` (paths relative to `root`, or absolute). Files are grouped
// by folder and extension; each group answers from the metadata of its first, middle and last
// file, else its extension, else its folder, else DJI clip names. Groups that disagree, or any
// file whose own metadata disagrees, give unknown; so does a card where nothing decides.
CardHint media_files_hint(const std::filesystem::path& root, const std::vector<std::string>& files);
CardHint media_files_hint(const std::filesystem::path& root, const std::vector<std::string>& files,
                          const BrandReader& read_brand);
CardHint media_files_hint(const std::filesystem::path& root, std::span<const std::string_view> files);
CardHint media_files_hint(const std::filesystem::path& root, std::span<const std::string_view> files,
                          const BrandReader& read_brand);
// The same over paths that a caller hands to `visit` one at a time, views valid while the vote
// runs: a big card's scan is voted on without a list of every path beside it.
using PathVisitor = std::function<void(std::string_view path)>;
using PathSource = std::function<void(const PathVisitor& visit)>;
CardHint media_files_hint(const std::filesystem::path& root, const PathSource& files);
CardHint media_files_hint(const std::filesystem::path& root, const PathSource& files, const BrandReader& read_brand);

}  // namespace kelvarin::core::device::camera
