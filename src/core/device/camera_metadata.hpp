#pragma once
// What a camera wrote into its files about itself, read with strict bounds so that a card full
// of large clips is never read at length: a few well-known atoms of ISO-base-media movies (MP4,
// MOV, Canon CR3 and CRM) and the EXIF Make field of photos and TIFF-based raws, both within
// the first 256 KiB of reads.

#include "models/card_hint.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace kelvarin::core::device::camera_metadata {

using models::CardHint;

// Whether `read_brand` can look inside files with this upper-cased extension.
bool supported(std::string_view upper_extension);

// The maker named in the file at `path`: a maker, unknown when one movie names two different
// makers, or none. Never fails: an unreadable, truncated, malformed or oversized file, a link
// and anything but a regular file all give none. Reads only.
std::optional<CardHint> read_brand(const std::filesystem::path& path, std::string_view upper_extension);

// The maker a metadata text names ("Canon", "NIKON CORPORATION", "RICOH IMAGING COMPANY,
// LTD."): a known name followed by the end, white space or a comma. Not UTF-8: none.
std::optional<CardHint> make_hint(std::string_view bytes);

}  // namespace kelvarin::core::device::camera_metadata
