/*
 * Parses a list's text into entries and compares each one with the file on disk. read_mhl_entries
 * loads the whole text, then cuts it at the hash blocks by plain text search, not with an XML
 * parser; read_block turns each block into a path below the root, a size and a hash.
 * verify_entries opens those paths through one shared BeneathOpener and leaves the costly hashing
 * for last. A malformed block ends the reading with an error, while a file that fails its check
 * becomes an issue and the pass goes on.
 */
#include "core/mhl/mhl_reader.hpp"

#include "core/fs/anchored_files.hpp"
#include "core/fs/beneath_opener.hpp"
#include "core/mhl/file_hash.hpp"
#include "core/mhl/mhl_render.hpp"
#include "core/mhl/proven_digests.hpp"
#include "core/fs/path_rules.hpp"
#include "core/encoding/ascii_text.hpp"
#include "core/encoding/text_replace.hpp"
#include "core/encoding/utf8_text.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/io_error_kind.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>
#include <fmt/format.h>
#include <sys/stat.h>

namespace kelvarin::core::mhl {

using platform::sys;

namespace {

AppError too_large() { return AppError::other(fmt::format("MHL 文件超过 {} MiB 上限", kMaxMhlBytes / (1024 * 1024))); }

Result<std::string> read_all_text(int fd)
{
    struct stat info {};
    if (sys().fstat(fd, &info) != 0)
        return AppError::io(errno);
    // Checked before the size, because st_size describes the content only for a regular file.
    if (!S_ISREG(info.st_mode))
        return AppError::other("MHL 文件不是普通文件");
    if (static_cast<std::uint64_t>(info.st_size) > kMaxMhlBytes)
        return too_large();
    std::string text;
    char buffer[64 * 1024];
    for (;;) {
        // The file may grow while it is read: the cap holds for what is read, not what was seen.
        if (text.size() > kMaxMhlBytes)
            return too_large();
        auto got = TRY(platform::read_full(fd, buffer, sizeof buffer));
        text.append(buffer, got);
        // Fewer bytes than asked for are taken as the end of the file.
        if (got < sizeof buffer)
            break;
    }
    // Checked on the whole text, since one character may straddle two reads.
    if (!is_valid_utf8(text))
        return platform::io_error(platform::IoKind::InvalidData, "stream did not contain valid UTF-8");
    return text;
}

// Undoes escape() from the renderer, and also accepts the hexadecimal form of carriage return.
// Other numeric references stay as they are written.
std::string unescape(std::string_view text)
{
    auto out = replace_all(text, "&#13;", "\r");
    out = replace_all(out, "&#xD;", "\r");
    out = replace_all(out, "&lt;", "<");
    out = replace_all(out, "&gt;", ">");
    out = replace_all(out, "&quot;", "\"");
    out = replace_all(out, "&apos;", "'");
    return replace_all(out, "&amp;", "&");   // last, so "&amp;lt;" stays "&lt;"
}

// An optional "+", then at least one digit of `base`, with no overflow of 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, unsigned base)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        // Tests before multiplying, as the product itself could wrap. In base 10 with value
        // 1844674407370955161, digit 5 passes and yields UINT64_MAX, while digit 6 lowers the
        // limit to 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / base)
            return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

// The entry's path below the root: leading "../" climb out of the list's folder (one level each)
// and only out of it; what is left must be a plain relative path.
Result<std::string> resolve_from_list_folder(std::string_view file, const std::vector<std::string>& folder)
{
    // With the folder {"reports", "mhl"}, "../x.mov" keeps one level and gives "reports/x.mov",
    // and "../../x.mov" gives "x.mov". A third "../" is not stripped, so it is still in the text
    // the validation below sees.
    std::size_t kept = folder.size();
    while (kept > 0 && file.starts_with("../")) {
        file.remove_prefix(3);
        --kept;
    }
    std::string resolved;
    for (std::size_t i = 0; i < kept; ++i)
        resolved += folder[i] + "/";
    resolved += file;
    TRY(validate_contained_relative_path("MHL 条目", resolved));
    return resolved;
}

Result<MhlCheckEntry> read_block(std::string_view block, const std::vector<std::string>& folder)
{
    auto file_text = tag_text(block, "file");
    if (!file_text)
        return AppError::other("MHL 条目缺少 <file>");
    // Unescaped before the path check, so the text that is validated is the same text that is
    // later opened.
    auto file = TRY(resolve_from_list_folder(unescape(*file_text), folder));
    auto size_text = tag_text(block, "size");
    // A missing element and an unreadable number both end as nullopt and share one error. White
    // space around the number is tolerated.
    auto size = size_text ? parse_unsigned(trim_ascii_white_space(*size_text), 10) : std::nullopt;
    if (!size)
        return AppError::other(fmt::format("MHL 条目 {} 缺少有效 <size>", file));
    auto hash_text = tag_text(block, "xxhash64be");
    // Either letter case is read and the length is not checked: "ff" is 255, the same as sixteen
    // digits padded with zeros.
    auto hash = hash_text ? parse_unsigned(trim_ascii_white_space(*hash_text), 16) : std::nullopt;
    if (!hash)
        return AppError::other(fmt::format("MHL 条目 {} 缺少有效 <xxhash64be>", file));
    return MhlCheckEntry{std::move(file), *size, *hash};
}

std::optional<MhlIssue> check_entry(BeneathOpener& root, const MhlCheckEntry& entry, ProvenDigests& proven)
{
    auto issue = [&](std::string message) { return MhlIssue{entry.file, std::move(message)}; };
    auto opened = root.open_file(entry.file, "MHL 复核路径");
    if (opened.is_error()) {
        if (platform::io_kind(opened.error()) == platform::IoKind::NotFound)
            return issue("文件不存在");
        return issue(fmt::format("路径不安全或无法读取:{}", opened.error().message()));
    }
    auto file = opened.release_value();
    // Type and size come from the open descriptor, not from the path, so they describe the same
    // file that is hashed below even if the name is replaced meanwhile.
    auto look = look_at_file(file.get());
    if (look.is_error())
        return issue(fmt::format("无法读取文件信息:{}", look.error().details()));
    const auto& info = look->info;
    if (!S_ISREG(info.st_mode))
        return issue("不是普通文件");
    auto actual = static_cast<std::uint64_t>(info.st_size);
    // A wrong size settles the matter without reading the content.
    if (actual != entry.size)
        return issue(fmt::format("大小不符:清单 {} 字节,实际 {} 字节", entry.size, actual));
    // The descriptor is given away here; `look` stays behind and tells the digest lookup which
    // state of the file was seen.
    auto digest = proven.digest(entry.file, std::move(file), *look);
    if (digest.is_error())
        return issue(fmt::format("无法读取:{}", digest.error().details()));
    if (*digest != entry.xxh64)
        return issue(fmt::format("哈希不符:清单 {:016x},实际 {:016x}", entry.xxh64, *digest));
    return std::nullopt;
}

}  // namespace

// The result is a view into `block`, so it is valid only as long as that text. The opening tag
// must match exactly: one with attributes is not found. In "<size>12</size>" the text starts after
// six characters and ends at the closing tag, giving "12".
std::optional<std::string_view> tag_text(std::string_view block, std::string_view name)
{
    auto open = fmt::format("<{}>", name);
    auto close = fmt::format("</{}>", name);
    auto start = block.find(open);
    if (start == std::string_view::npos)
        return std::nullopt;
    start += open.size();
    auto end = block.find(close, start);
    if (end == std::string_view::npos)
        return std::nullopt;
    return block.substr(start, end - start);
}

Result<std::vector<MhlCheckEntry>> read_mhl_entries(platform::UniqueFd reader, std::string_view list_folder)
{
    std::vector<std::string> folder;
    if (!list_folder.empty()) {
        TRY(validate_contained_relative_path("MHL 清单目录", list_folder));
        folder = split_relative_path(list_folder);
    }
    auto text = TRY(read_all_text(reader.get()));
    // The text is complete in memory, so the file can close before parsing. `rest` and the blocks
    // are views into `text`, which must not change from here on.
    reader.reset();
    std::vector<MhlCheckEntry> entries;
    std::string_view rest = text;
    constexpr std::string_view kOpen = "<hash>";
    constexpr std::string_view kClose = "</hash>";
    for (;;) {
        // The ">" in the pattern keeps "<hashlist" and "<hashdate>" from matching. Finding no
        // further block is the normal end, so a text without blocks gives an empty vector and not
        // an error.
        auto open = rest.find(kOpen);
        if (open == std::string_view::npos)
            return entries;
        auto close = rest.find(kClose, open + kOpen.size());
        if (close == std::string_view::npos)
            return AppError::other("MHL 文件格式损坏:<hash> 未闭合");
        entries.push_back(TRY(read_block(rest.substr(open + kOpen.size(), close - open - kOpen.size()), folder)));
        rest.remove_prefix(close + kClose.size());
    }
}

Result<std::vector<MhlIssue>> verify_entries(const std::filesystem::path& root, std::vector<MhlCheckEntry> entries,
                                             ProvenDigests* proven)
{
    std::vector<MhlIssue> issues;
    BeneathOpener files(root);
    // Stands in when the caller shares no digests, and is gone when this call returns.
    ProvenDigests unshared;
    for (const auto& entry : entries) {
        if (auto issue = check_entry(files, entry, proven ? *proven : unshared))
            issues.push_back(std::move(*issue));
    }
    // Empty when every entry matched, or when there was none to check.
    return issues;
}

}  // namespace kelvarin::core::mhl
