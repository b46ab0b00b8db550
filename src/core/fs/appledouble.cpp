/*
 * Decides whether a "._" file really is an AppleDouble companion, judging its content and not just
 * its name. The file is first screened by type and size, then read whole within a 64 KiB limit,
 * and its header and entry table are checked for consistency. Callers may start from an open
 * directory or from a root path; the two ways differ in what they report as false and what as an
 * error. The root's own metadata companion has a stricter rule on top.
 */
#include "core/fs/appledouble.hpp"

#include "core/fs/anchored_files.hpp"
#include "core/encoding/utf8_text.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace kelvarin::core {

using platform::sys;

namespace {

// Magic and version take the first 8 bytes, and the 16-bit entry count sits at offset 24, which
// ends the header at 26.
constexpr std::size_t kHeaderSize = 26;
constexpr std::size_t kEntrySize = 12;
constexpr std::size_t kMaxCompanionSize = 65536;
// The length is given because the bytes contain zeros: measured as a C string, the view would end
// at the first one.
constexpr std::string_view kMagic("\x00\x05\x16\x07", 4);
constexpr std::string_view kVersion("\x00\x02\x00\x00", 4);
constexpr std::string_view kRootCompanionName = "._.kelvarin";

// The caller must have checked that four bytes exist at `at`. The cast keeps bytes from 0x80 up
// from being sign-extended; 00 00 01 2c gives 300.
std::uint32_t big_endian_32(std::string_view bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

std::uint16_t big_endian_16(std::string_view bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) << 8 | static_cast<std::uint8_t>(bytes[at + 1]));
}

// Run on the directory entry and again on the opened file, so both looks apply the same bounds.
bool plausible_companion(const struct stat& info)
{
    return S_ISREG(info.st_mode) && info.st_size >= static_cast<off_t>(kHeaderSize) &&
           info.st_size <= static_cast<off_t>(kMaxCompanionSize);
}

}  // namespace

bool has_valid_appledouble_structure(std::string_view bytes)
{
    if (bytes.size() < kHeaderSize || bytes.substr(0, 4) != kMagic || bytes.substr(4, 4) != kVersion)
        return false;
    std::size_t count = big_endian_16(bytes, 24);
    // Two entries end the table at 26 + 24 = 50. Once the size check below passes, all table reads
    // in the loop are in range.
    std::size_t table_end = kHeaderSize + kEntrySize * count;
    if (count == 0 || bytes.size() < table_end)
        return false;

    struct Entry {
        std::uint32_t id;
        std::uint64_t begin, end;
    };
    std::vector<Entry> seen;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t at = kHeaderSize + kEntrySize * i;
        std::uint32_t id = big_endian_32(bytes, at);
        std::uint64_t offset = big_endian_32(bytes, at + 4);
        std::uint64_t length = big_endian_32(bytes, at + 8);
        // 32-bit offset and length cannot overflow in 64 bits.
        if (id == 0 || length == 0 || offset < table_end || offset + length > bytes.size())
            return false;
        for (const auto& earlier : seen) {
            // Ranges are half-open and may come in any order. After 50 to 82, an entry starting at
            // 82 is accepted, while one starting at 80 overlaps and is refused. A repeated id is
            // refused as well.
            if (earlier.id == id || (offset < earlier.end && earlier.begin < offset + length))
                return false;
        }
        seen.push_back({id, offset, offset + length});
    }
    return true;
}

// A link, another kind of file or an unsuitable size answers false, while a missing entry or a
// failed call is an error.
Result<bool> safe_appledouble_at_open_directory(int dir, std::string_view name)
{
    if (name.find('\0') != std::string_view::npos)
        return AppError::other("AppleDouble 文件名含有空字节");
    std::string entry(name);
    struct stat info {};
    if (sys().fstatat(dir, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return AppError::io(errno);
    if (!plausible_companion(info))
        return false;
    // Non-blocking: a FIFO swapped in after the look must not stall the open.
    auto file = TRY(platform::open_at(dir, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // The entry may have been replaced since the first look, so the opened file is judged again.
    if (sys().fstat(file.get(), &info) != 0)
        return AppError::io(errno);
    if (!plausible_companion(info))
        return false;
    // The extra byte reveals a file that grew past the limit after the fstat.
    auto bytes = TRY(read_from_start(file.get(), kMaxCompanionSize + 1));
    if (bytes.size() > kMaxCompanionSize)
        return false;
    return has_valid_appledouble_structure(bytes);
}

// Here a missing file answers false, but a link, a non-regular file or one above the limit comes
// back as an error from the reader.
Result<bool> valid_appledouble_beneath(const std::filesystem::path& root, std::string_view name)
{
    auto bytes = TRY(read_small_file_beneath(root, name, "macOS AppleDouble 元数据", kMaxCompanionSize));
    return bytes.has_value() && has_valid_appledouble_structure(*bytes);
}

Result<bool> is_valid_root_metadata_appledouble(const std::filesystem::path& root, std::string_view name)
{
    if (name != kRootCompanionName)
        return false;
    auto metadata = root / ".kelvarin";
    struct stat info {};
    if (sys().fstatat(AT_FDCWD, metadata.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return false;
        return AppError::io(errno);
    }
    // The companion counts only beside an existing .kelvarin that is itself a directory or a
    // regular file; a link under that name does not qualify.
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode))
        return false;
    return valid_appledouble_beneath(root, kRootCompanionName);
}

// Works on the name alone: "._a.mov" gives "a.mov", while a bare "._" has no target and gives
// nullopt, as does a name that is not valid UTF-8.
std::optional<std::string> appledouble_target_name(std::string_view name)
{
    if (name.size() <= 2 || !name.starts_with("._") || !is_valid_utf8(name))
        return std::nullopt;
    return std::string(name.substr(2));
}

}  // namespace kelvarin::core
