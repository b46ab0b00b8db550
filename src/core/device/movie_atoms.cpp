/*
 * Walks the nested atoms of a movie file and collects the camera makers named in them. The walk
 * reads one atom header at a time and hands the payload on, which is then walked one level deeper,
 * read for a maker or passed over. All levels draw on the same reader's budgets, which are never
 * refilled. A meta atom is read whole and sliced in memory; damage inside it only ends the search
 * there, while a damaged atom met by the walk fails the whole walk.
 */
#include "core/device/movie_atoms.hpp"

#include "core/device/camera_metadata.hpp"
#include "platform/io_error_kind.hpp"
#include "platform/syscalls.hpp"

#include <algorithm>
#include <array>
#include <cerrno>

namespace kelvarin::core::device::camera_metadata {

namespace {

using models::CardHint;

// A text atom above this length is passed over without an error, and so is a meta atom above the
// limit below.
constexpr std::uint64_t kMaxTextAtom = 1024;
constexpr std::uint64_t kMaxMetaAtom = 65536;
// A "keys" table that claims more entries than this counts as naming no maker at all.
constexpr std::uint32_t kMaxKeyEntries = 512;
constexpr std::size_t kMaxSlicedAtoms = 512;

// Canon's own boxes that a "skip" atom may wrap; only then is it worth opening.
constexpr std::array<std::string_view, 6> kCanonSkipBoxes = {"CNCV", "CNFV", "CNDB", "CNDM", "CNMN", "CNTH"};

// The UUID of the box Canon writes its camera data into.
constexpr std::string_view kCanonUuid = "\x85\xC0\xB6\x87\x82\x0F\x11\xE0\x81\x11\xF4\xCE\x46\x2B\x6A\x48";

// The "mdta" key names under which phones and cameras record their maker.
constexpr std::array<std::string_view, 3> kMakeKeys = {"make", "com.apple.quicktime.make", "com.android.manufacturer"};

AppError invalid_metadata()
{
    return platform::io_error(platform::IoKind::InvalidData, "invalid or oversized camera metadata");
}

// Big-endian, so the bytes 00 00 01 00 give 256. The length is not checked: the caller must make
// sure that four bytes follow `at`.
std::uint32_t be32(std::string_view bytes, std::size_t at = 0)
{
    std::uint32_t value = 0;
    // The cast to unsigned keeps a byte above 0x7F from being sign-extended over the bytes already
    // gathered.
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

std::uint64_t be64(std::string_view bytes)
{
    return (std::uint64_t{be32(bytes)} << 32) | be32(bytes, 4);
}

void note_if_maker(std::optional<CardHint> maker, MovieFindings& findings)
{
    if (maker)
        findings.note(*maker);
}

// "manu" payloads come with a 4-byte header, or with 4 zero bytes and a 2-byte language code.
std::optional<CardHint> manufacturer_hint(std::string_view payload)
{
    // The whole payload is tried first, so a maker's name without any header is found too.
    if (auto maker = make_hint(payload))
        return maker;
    if (payload.size() < 4)
        return std::nullopt;
    if (payload.substr(0, 4) != std::string_view("\0\0\0\0", 4))
        return make_hint(payload.substr(4));
    if (payload.size() < 6)
        return std::nullopt;
    return make_hint(payload.substr(6));
}

// The numbers (from 1) of the "keys" entries that name the maker, or none to look for.
std::vector<std::uint32_t> make_key_numbers(std::string_view keys)
{
    std::vector<std::uint32_t> numbers;
    if (keys.size() < 8)
        return numbers;
    auto count = be32(keys, 4);
    if (count > kMaxKeyEntries)
        return numbers;
    // The entries begin after 4 bytes of version and flags and the 4-byte count.
    std::size_t at = 8;
    for (std::uint32_t number = 1; number <= count; ++number) {
        // An entry larger than what is left ends the loop, so `at` never passes the end and the
        // subtraction cannot wrap. Numbers found before a damaged entry are kept.
        if (keys.size() - at < 4)
            break;
        auto size = be32(keys, at);
        if (size < 8 || size > keys.size() - at)
            break;
        // An entry is its size, a 4-byte namespace and the name: size 12 leaves a name of 4 bytes,
        // such as "make". Entries of other namespaces still count towards `number`, because the
        // items refer to a key by its position.
        auto name_space = keys.substr(at + 4, 4);
        auto name = keys.substr(at + 8, size - 8);
        if (name_space == "mdta" && std::ranges::find(kMakeKeys, name) != kMakeKeys.end())
            numbers.push_back(number);
        at += size;
    }
    return numbers;
}

}  // namespace

void MovieFindings::note(CardHint maker)
{
    // The same maker noted twice is no conflict. Once set, the flag stays set, even if later notes
    // agree with each other.
    if (brand && *brand != maker)
        conflict = true;
    brand = maker;
}

Result<std::string> MovieReader::read(std::uint64_t offset, std::uint64_t length)
{
    // Checked before the buffer is allocated, so a length claimed by a damaged file cannot ask for
    // more memory than the budget. What is charged stays spent even if the read then fails.
    if (length > remaining_bytes_)
        return invalid_metadata();
    remaining_bytes_ -= length;
    std::string bytes(length, '\0');
    std::size_t filled = 0;
    // `pread` may deliver less than asked or be interrupted by a signal, so it is repeated from
    // where it stopped until the buffer is full.
    while (filled < bytes.size()) {
        ssize_t got = platform::sys().pread(fd_, bytes.data() + filled, bytes.size() - filled,
                                            static_cast<off_t>(offset + filled));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return AppError::io(errno);
        }
        if (got == 0)
            return platform::io_error(platform::IoKind::Other, "unexpected end of file");
        filled += static_cast<std::size_t>(got);
    }
    return bytes;
}

Result<void> MovieReader::walk(std::uint64_t start, std::uint64_t end, int depth, MovieFindings& findings)
{
    if (depth > kMaxDepth)
        return invalid_metadata();
    std::uint64_t pos = start;
    while (pos < end) {
        // Counted across all levels and not per walk, so many small atoms cannot keep the reader
        // busy however they are nested.
        if (remaining_atoms_ == 0)
            return invalid_metadata();
        --remaining_atoms_;
        std::uint64_t left = end - pos;
        if (left < 8)
            return invalid_metadata();
        auto header = TRY(read(pos, 8));
        std::uint64_t size = be32(header);
        std::uint64_t header_length = 8;
        // Size 1 means that the real size follows the type as 64 bits, which makes the header 16
        // bytes long. Size 0 means that the atom runs to the end of the enclosing range.
        if (size == 1) {
            if (left < 16)
                return invalid_metadata();
            size = be64(TRY(read(pos + 8, 8)));
            header_length = 16;
        } else if (size == 0) {
            size = left;
        }
        // The lower bound makes every round move forward and keeps the payload length from
        // wrapping; the upper bound keeps a child inside its parent. An atom of size 24 at 100 has
        // its payload at 108, 16 bytes long, and the next atom starts at 124.
        if (size > left || size < header_length)
            return invalid_metadata();
        TRY(act_on(std::string_view(header).substr(4, 4), pos + header_length, size - header_length, depth, findings));
        pos += size;
    }
    return {};
}

Result<void> MovieReader::act_on(std::string_view type, std::uint64_t payload, std::uint64_t length, int depth,
                                 MovieFindings& findings)
{
    if (type == "moov" || type == "udta")
        return walk(payload, payload + length, depth + 1, findings);
    if (type == "skip" && length >= 8) {
        // Only a peek at the first child's type. The walk reads these 8 bytes again, so they are
        // charged to the budget twice.
        auto head = TRY(read(payload, 8));
        if (std::ranges::find(kCanonSkipBoxes, std::string_view(head).substr(4, 4)) != kCanonSkipBoxes.end())
            return walk(payload, payload + length, depth + 1, findings);
    } else if ((type == "CNCV" || type == "CNMN") && length <= kMaxTextAtom) {
        auto text = TRY(read(payload, length));
        if (text.starts_with("Canon"))
            findings.note(CardHint::Canon);
    } else if (type == "uuid" && length >= 16) {
        if (TRY(read(payload, 16)) == kCanonUuid)
            findings.note(CardHint::Canon);
    } else if (type == "\xA9mak" && length <= kMaxTextAtom) {
        auto text = TRY(read(payload, length));
        auto maker = make_hint(text);
        // QuickTime text starts with a 2-byte length and a 2-byte language code, so a text that
        // names no maker as it stands is tried again without them.
        if (!maker && text.size() >= 4)
            maker = make_hint(std::string_view(text).substr(4));
        note_if_maker(maker, findings);
    } else if (type == "manu" && length <= kMaxTextAtom) {
        note_if_maker(manufacturer_hint(TRY(read(payload, length))), findings);
    } else if (type == "meta" && length <= kMaxMetaAtom) {
        note_meta_makers(TRY(read(payload, length)), findings);
    }
    return {};
}

std::optional<std::vector<std::pair<std::string, std::string>>> slice_atoms(std::string_view bytes)
{
    std::vector<std::pair<std::string, std::string>> atoms;
    while (!bytes.empty()) {
        if (bytes.size() < 8 || atoms.size() == kMaxSlicedAtoms)
            return std::nullopt;
        // Only plain 32-bit sizes are taken here: 0 and 1, which have a special meaning in the
        // walk, are refused with all others below 8.
        auto size = be32(bytes);
        if (size < 8 || size > bytes.size())
            return std::nullopt;
        atoms.emplace_back(std::string(bytes.substr(4, 4)), std::string(bytes.substr(8, size - 8)));
        bytes.remove_prefix(size);
    }
    return atoms;
}

void note_meta_makers(std::string_view payload, MovieFindings& findings)
{
    // A full box carries a zero version and flags before its children.
    if (payload.size() >= 4 && payload.substr(0, 4) == std::string_view("\0\0\0\0", 4))
        payload.remove_prefix(4);
    auto children = slice_atoms(payload);
    if (!children)
        return;
    auto keys = std::ranges::find_if(*children, [](const auto& child) { return child.first == "keys"; });
    if (keys == children->end())
        return;
    auto numbers = make_key_numbers(keys->second);
    if (numbers.empty())
        return;
    for (const auto& [type, list] : *children) {
        if (type != "ilst")
            continue;
        auto items = slice_atoms(list);
        if (!items)
            continue;
        for (const auto& [item_type, item] : *items) {
            // An item's type is no text but the number of its key: the bytes 00 00 00 02 refer to
            // the second "keys" entry. `slice_atoms` gives types of exactly 4 bytes, as `be32`
            // needs.
            if (std::ranges::find(numbers, be32(item_type)) == numbers.end())
                continue;
            auto values = slice_atoms(item);
            if (!values)
                continue;
            for (const auto& [value_type, value] : *values) {
                // Type indicator 1: a UTF-8 text after the 8-byte data header.
                if (value_type == "data" && value.size() >= 8 && be32(value) == 1)
                    note_if_maker(make_hint(std::string_view(value).substr(8)), findings);
            }
        }
    }
}

}  // namespace kelvarin::core::device::camera_metadata
