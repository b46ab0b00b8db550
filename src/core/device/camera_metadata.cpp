/*
 * Finds the camera maker named inside one media file. `read_brand` opens the file and then goes
 * one of two ways: movie extensions are walked atom by atom on the open descriptor, while
 * everything else has its head read into memory and handed to the embedded EXIF reader. The EXIF
 * route ends in `make_hint`, which turns the Make text into a `CardHint`. The one piece of state
 * shared between calls is the EXIF reader's function pointer, loaded on first use.
 */
#include "core/device/camera_metadata.hpp"

#include "core/device/movie_atoms.hpp"
#include "core/encoding/utf8_text.hpp"
#include "core/log.hpp"
#include "kelvarin_exif_make.h"
#include "platform/loadable_module.hpp"
#include "platform/syscalls.hpp"
#include "platform/unique_fd.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <span>
#include <string>
#include <sys/stat.h>
#include <type_traits>

// The EXIF reader's bytes inside the program (cmake/ExifMakeModule.cmake).
extern "C" const unsigned char kelvarin_exif_make_module_image[];
extern "C" const unsigned char kelvarin_exif_make_module_image_end[];

namespace kelvarin::core::device::camera_metadata {

namespace {

// Membership here picks the route in `read_brand`: CR3 is walked as a movie although it is a raw
// photo, while CR2 goes to the EXIF reader.
constexpr std::array<std::string_view, 4> kMovieExtensions = {"MP4", "MOV", "CR3", "CRM"};
constexpr std::array<std::string_view, 12> kExifExtensions = {"JPG", "TIF", "DNG", "CR2", "NEF", "NRW",
                                                              "ARW", "ORF", "PEF", "RW2", "JPEG", "TIFF"};

// How far into a photo the Make field may lie; cameras write it in the first few kilobytes.
constexpr std::size_t kExifReadLimit = 262144;

// The prefix must be written in upper case, because `make_hint` raises the text to upper case
// before comparing.
struct MakerPrefix {
    std::u32string_view prefix;
    CardHint maker;
};

// The array size must match the number of rows. A spare row would hold an empty prefix, which an
// empty Make text would match, giving a maker where there should be none.
constexpr std::array<MakerPrefix, 19> kMakerPrefixes = {{
    {U"CANON", CardHint::Canon},
    {U"SONY", CardHint::Sony},
    {U"NIKON", CardHint::Nikon},
    {U"FUJIFILM", CardHint::Fujifilm},
    {U"PANASONIC", CardHint::Panasonic},
    {U"DJI", CardHint::Dji},
    {U"GOPRO", CardHint::Gopro},
    {U"RED", CardHint::Red},
    {U"BLACKMAGIC", CardHint::Blackmagic},
    {U"OLYMPUS", CardHint::Olympus},
    {U"OM DIGITAL SOLUTIONS", CardHint::Olympus},
    {U"OM SYSTEM", CardHint::Olympus},
    {U"PENTAX", CardHint::Pentax},
    {U"RICOH", CardHint::Ricoh},
    {U"LEICA", CardHint::Leica},
    {U"HASSELBLAD", CardHint::Hasselblad},
    {U"PHASE ONE", CardHint::Phaseone},
    {U"INSTA360", CardHint::Insta360},
    {U"SIGMA", CardHint::Sigma},
}};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view value)
{
    return std::ranges::find(list, value) != list.end();
}

// Opens `path` for reading only when it is a regular file itself: a link is never followed and
// a FIFO cannot stall the read.
std::optional<platform::UniqueFd> open_regular_file(const std::filesystem::path& path, struct stat& info)
{
    if (platform::sys().fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    // O_NOFOLLOW makes the open fail if a link took the entry's place, and O_NONBLOCK lets the
    // open of a FIFO return without waiting for a writer.
    platform::UniqueFd file(platform::sys().openat(AT_FDCWD, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
    // The entry may have been swapped between the look and the open; judge what was opened.
    if (file.get() < 0 || platform::sys().fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return file;
}

// Reads up to `limit` bytes from the start, looping because one `pread` may return fewer than
// asked. A shorter file gives a shorter string and an empty file an empty one; none means a read
// error.
std::optional<std::string> read_head(int fd, std::size_t limit)
{
    std::string bytes(limit, '\0');
    std::size_t filled = 0;
    while (filled < limit) {
        ssize_t got = platform::sys().pread(fd, bytes.data() + filled, limit - filled, static_cast<off_t>(filled));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

// A conflict gives Unknown rather than none, so the caller can tell a movie that names two makers
// from one that names nobody.
std::optional<CardHint> movie_brand(int fd, const struct stat& info)
{
    MovieReader reader(fd);
    MovieFindings findings;
    if (reader.walk(0, static_cast<std::uint64_t>(info.st_size), 0, findings).is_error())
        return std::nullopt;
    if (findings.conflict)
        return CardHint::Unknown;
    return findings.brand;
}

using ExifMake = decltype(&kelvarin_exif_make);

// The image runs from the first symbol up to the end symbol. The looked-up address is cast to the
// type of the header's `kelvarin_exif_make`, so the module must be built with that same signature.
Result<ExifMake> load_exif_reader()
{
    std::span<const unsigned char> image(kelvarin_exif_make_module_image, kelvarin_exif_make_module_image_end);
    auto module = TRY(platform::LoadableModule::load("kelvarin-exif-make", image));
    return reinterpret_cast<ExifMake>(TRY(module.symbol("kelvarin_exif_make")));
}

// The EXIF reader, loaded the first time a photo is read; none, logged once, when it cannot be.
ExifMake exif_reader()
{
    // The static is initialised once, even with several threads arriving together. A failed load
    // is kept as a null pointer, so it is not tried again in this process.
    static const ExifMake reader = [] {
        auto loaded = load_exif_reader();
        if (loaded.is_error()) {
            core::log_target("kelvarin_lib")->warn("photos' makers cannot be read: {}", loaded.error().message());
            return ExifMake{};
        }
        return *loaded;
    }();
    return reader;
}

// The reader returns the field's full length even when the buffer is too small. A length of 127
// fits the 128-byte room; a length of 200 leads to a second read into 201 bytes, which is then cut
// to 200.
std::optional<std::string> exif_make(const std::string& bytes)
{
    const auto read = exif_reader();
    if (!read)
        return std::nullopt;
    // A maker's name is a few words; a longer field is read again with room for all of it.
    const auto* head = reinterpret_cast<const unsigned char*>(bytes.data());
    std::array<char, 128> room{};
    const auto length = read(head, bytes.size(), room.data(), room.size());
    if (length < 0)
        return std::nullopt;
    if (static_cast<std::size_t>(length) < room.size())
        return std::string(room.data(), static_cast<std::size_t>(length));
    std::string make(static_cast<std::size_t>(length) + 1, '\0');
    if (read(head, bytes.size(), make.data(), make.size()) != length)
        return std::nullopt;
    make.resize(static_cast<std::size_t>(length));
    return make;
}

// Keeps a short name from matching inside a longer word: "RED" is accepted in "RED DIGITAL" but
// not in "REDMI", where the rest starts with "M".
bool ends_name(std::u32string_view rest)
{
    return rest.empty() || rest.front() == U',' || is_unicode_white_space(rest.front());
}

}  // namespace

bool supported(std::string_view upper_extension)
{
    return listed(kMovieExtensions, upper_extension) || listed(kExifExtensions, upper_extension);
}

std::optional<CardHint> read_brand(const std::filesystem::path& path, std::string_view upper_extension)
{
    struct stat info {};
    auto file = open_regular_file(path, info);
    if (!file)
        return std::nullopt;
    if (listed(kMovieExtensions, upper_extension))
        return movie_brand(file->get(), info);
    auto head = read_head(file->get(), kExifReadLimit);
    if (!head)
        return std::nullopt;
    auto make = exif_make(*head);
    return make ? make_hint(*make) : std::nullopt;
}

// "Ricoh Imaging Company, Ltd." becomes upper case, matches the prefix "RICOH", and the rest
// starts with a space, so the answer is Ricoh. Only ASCII letters are raised; other characters are
// compared as they stand.
std::optional<CardHint> make_hint(std::string_view bytes)
{
    auto decoded = decode_utf8(bytes);
    if (!decoded)
        return std::nullopt;
    std::u32string_view text = trim_unicode_white_space(*decoded);
    std::u32string upper(text);
    for (auto& c : upper) {
        if (c >= U'a' && c <= U'z')
            c = c - U'a' + U'A';
    }
    for (const auto& entry : kMakerPrefixes) {
        if (std::u32string_view(upper).starts_with(entry.prefix) &&
            ends_name(std::u32string_view(upper).substr(entry.prefix.size())))
            return entry.maker;
    }
    return std::nullopt;
}

}  // namespace kelvarin::core::device::camera_metadata
