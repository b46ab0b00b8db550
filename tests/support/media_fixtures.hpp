#pragma once
// Small real media files built by the tests themselves: photos with or without an EXIF Make
// field, ISO-base-media movies assembled atom by atom, and PCM WAV recordings of a chosen length.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::testing {

// TIFF data holding one IFD with the Make field, written by the EXIF library.
std::string tiff_with_make(std::string_view make);
// A JPEG whose APP1 Exif segment carries `make`; without one when `make` is absent.
std::string jpeg_with_make(std::optional<std::string_view> make);

// One atom: 32-bit big-endian size, 4-byte type, payload.
std::string atom(std::string_view type, std::string_view payload);
std::string be32_bytes(std::uint32_t value);
// A movie whose moov/udta holds a ©mak atom with `make` (after a 4-byte text header).
std::string movie_with_make(std::string_view make);
// A movie whose moov/meta names the maker through an "mdta" key and an ilst text item.
std::string movie_with_keyed_make(std::string_view key, std::string_view make);

struct WavTags {
    std::string title;
    std::string genre;
};
// 8 kHz mono 8-bit PCM of `milliseconds`; `tags`, when given, go into a RIFF INFO list.
std::string wav_of_length(std::uint32_t milliseconds, const std::optional<WavTags>& tags = std::nullopt);

}  // namespace kelvarin::testing
