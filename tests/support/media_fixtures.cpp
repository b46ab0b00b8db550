/*
 * Builds media files as byte strings in memory, from the inside out: a payload is made first, then
 * wrapped in a header that states its size. The EXIF library writes the TIFF data that the JPEG
 * embeds, while movies are nested calls of atom and the WAV is put together from chunks. JPEG and
 * movie sizes are big-endian, WAV sizes little-endian.
 */
#include "support/media_fixtures.hpp"

#include <exiv2/exiv2.hpp>
#include <stdexcept>

namespace kelvarin::testing {

namespace {

// Low byte first: 8000 is 0x1F40 and becomes the bytes 40 1F.
std::string le16(std::uint16_t value) { return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)}; }
std::string le32(std::uint32_t value) { return le16(value & 0xFFFF) + le16(value >> 16); }

}  // namespace

std::string tiff_with_make(std::string_view make)
{
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = std::string(make);
    exif["Exif.Image.Model"] = std::string("Test Camera");
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, exif);
    if (blob.empty())
        throw std::runtime_error("the EXIF library wrote no TIFF data");
    return {reinterpret_cast<const char*>(blob.data()), blob.size()};
}

std::string jpeg_with_make(std::optional<std::string_view> make)
{
    std::string jpeg = "\xFF\xD8";
    if (make) {
        // The explicit length of 6 keeps the two zero bytes after "Exif"; without it the string
        // would end at the first of them.
        std::string segment = std::string("Exif\0\0", 6) + tiff_with_make(*make);
        // The segment length counts its own two bytes but not the marker before it, and has to fit
        // in 16 bits.
        auto length = static_cast<std::uint16_t>(segment.size() + 2);
        jpeg += "\xFF\xE1";
        jpeg += static_cast<char>(length >> 8);
        jpeg += static_cast<char>(length & 0xFF);
        jpeg += segment;
    }
    jpeg += "\xFF\xD9";
    return jpeg;
}

std::string be32_bytes(std::uint32_t value)
{
    return {static_cast<char>(value >> 24), static_cast<char>((value >> 16) & 0xFF),
            static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)};
}

std::string atom(std::string_view type, std::string_view payload)
{
    // The size includes the 8 bytes of size and type, so a payload of 4 bytes gives 12. `type`
    // must be exactly four bytes long, which is not checked here.
    return be32_bytes(static_cast<std::uint32_t>(payload.size() + 8)) + std::string(type) + std::string(payload);
}

std::string movie_with_make(std::string_view make)
{
    auto maker = atom("\xA9mak", be32_bytes(0) + std::string(make));
    return atom("ftyp", "qt  \0\0\0\0qt  ") + atom("mdat", std::string(64, '\0')) +
           atom("moov", atom("mvhd", std::string(100, '\0')) + atom("udta", maker));
}

std::string movie_with_keyed_make(std::string_view key, std::string_view make)
{
    // The model key comes first, so the maker is key number 2, counted from 1. The item in "ilst"
    // has that number as its type, and the two must change together.
    auto keys = atom("keys", be32_bytes(0) + be32_bytes(2) + atom("mdta", "com.apple.quicktime.model") +
                                 atom("mdta", key));
    auto value = atom("data", be32_bytes(1) + be32_bytes(0) + std::string(make));
    auto items = atom("ilst", atom(be32_bytes(2), value));
    auto meta = atom("meta", atom("hdlr", std::string(25, '\0')) + keys + items);
    return atom("ftyp", "qt  \0\0\0\0qt  ") + atom("moov", meta);
}

std::string wav_of_length(std::uint32_t milliseconds, const std::optional<WavTags>& tags)
{
    constexpr std::uint32_t kRate = 8000;
    // One sample is one byte, 8 of them per millisecond: 1500 ms gives 12000 samples and as many
    // data bytes.
    std::uint32_t samples = kRate / 1000 * milliseconds;
    std::string format = le16(1) + le16(1) + le32(kRate) + le32(kRate) + le16(1) + le16(8);
    std::string body = "WAVE";
    body += "fmt " + le32(static_cast<std::uint32_t>(format.size())) + format;
    // Unsigned 8-bit samples have their middle at 0x80, so the recording is silent.
    body += "data" + le32(samples) + std::string(samples, '\x80');
    if (samples % 2)
        body += '\0';
    if (tags) {
        std::string info = "INFO";
        auto item = [&](std::string_view id, const std::string& text) {
            if (text.empty())
                return;
            // The stored size counts the text and its closing zero but not the padding byte:
            // "Jazz" has size 5 and takes 6 bytes. An empty tag is left out altogether.
            std::string value = text + '\0';
            if (value.size() % 2)
                value += '\0';
            info += std::string(id) + le32(static_cast<std::uint32_t>(text.size() + 1)) + value;
        };
        item("INAM", tags->title);
        item("IGNR", tags->genre);
        body += "LIST" + le32(static_cast<std::uint32_t>(info.size())) + info;
    }
    // The outer size covers "WAVE" and the chunks after it, not the 8 bytes of "RIFF" and the size
    // itself.
    return "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
}

}  // namespace kelvarin::testing
