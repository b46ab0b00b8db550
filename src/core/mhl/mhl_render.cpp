/*
 * Builds a list's text and its file name from a creator and a walk over entries. The vector
 * overloads wrap their vector in a walk, so there is one rendering path. That path runs the walk
 * twice, first to validate every entry and then to write, so a walk must yield the same entries
 * each time. Text gathers in one buffer that goes to the sink whenever it is full enough and once
 * more at the end; render_mhl merely supplies a sink that appends to a string.
 */
#include "core/mhl/mhl_render.hpp"

#include "core/encoding/lossy_utf8.hpp"
#include "core/encoding/text_replace.hpp"
#include "core/encoding/utf8_text.hpp"
#include "core/encoding/uuid.hpp"

#include <ctime>
#include <optional>
#include <fmt/format.h>

namespace kelvarin::core::mhl {

namespace {

// The gaps leave out most control characters, the surrogates, and U+FFFE and U+FFFF. There is no
// upper bound because the characters come from decoded UTF-8, which ends at U+10FFFF.
bool allowed_in_xml(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           c >= 0x10000;
}

// Uses the machine's zone with the offset in force at the modification time, so files of one list
// may show different offsets.
std::string local_mtime_text(const FileTime& mtime)
{
    auto instant = SystemTime(std::chrono::seconds(mtime.seconds));
    return OffsetTime::local(instant).list_text();
}

// What keeps a text out of an XML 1.0 file: it is not UTF-8 (no character), or the first
// character it holds that XML cannot; nothing when XML can carry it.
struct XmlTextFault {
    std::optional<char32_t> character;
};

std::optional<XmlTextFault> xml_text_fault(std::string_view text)
{
    auto decoded = decode_utf8(text);
    if (!decoded)
        return XmlTextFault{};
    for (char32_t c : *decoded)
        if (!allowed_in_xml(c))
            return XmlTextFault{c};
    return std::nullopt;
}

}  // namespace

Result<void> validate_xml_text(std::string_view text, std::string_view label)
{
    auto fault = xml_text_fault(text);
    if (!fault)
        return {};
    if (!fault->character)
        return AppError::other(fmt::format("MHL {}不是有效的 UTF-8 文本，未生成清单", label));
    return AppError::other(fmt::format("MHL {}含有 XML 1.0 无法表示的字符 U+{:04X}，未生成清单", label,
                                       static_cast<std::uint32_t>(*fault->character)));
}

std::string escape(std::string_view text)
{
    // Must come first: run later, it would escape the ampersands of the other entities, turning
    // "<" into "&amp;lt;".
    auto out = replace_all(text, "&", "&amp;");
    out = replace_all(out, "<", "&lt;");
    out = replace_all(out, ">", "&gt;");
    out = replace_all(out, "\"", "&quot;");
    out = replace_all(out, "'", "&apos;");
    // XML parsers turn a bare carriage return into a line feed, so it survives only as a
    // reference.
    return replace_all(out, "\r", "&#13;");
}

std::string sanitize_label(std::string_view text)
{
    // Bad bytes are replaced first, so a label that is not UTF-8 still gives a name.
    auto decoded = decode_utf8(lossy_utf8(text)).value_or(std::u32string());
    for (auto& c : decoded) {
        // Runs before the trimming, so a leading tab becomes "_" and stays. " A:1. " becomes "
        // A_1. ", then "A_1." without its spaces, then "A_1" without its dot.
        if (c < 0x20 || std::u32string_view(U"\"*/:<>?\\|").find(c) != std::u32string_view::npos)
            c = U'_';
    }
    std::size_t begin = 0;
    std::size_t end = decoded.size();
    while (begin < end && is_unicode_white_space(decoded[begin]))
        ++begin;
    while (end > begin && is_unicode_white_space(decoded[end - 1]))
        --end;
    // Dots go after the white space: what their removal uncovers is kept.
    while (end > begin && decoded[end - 1] == U'.')
        --end;
    // Reached by labels of only spaces or trailing dots; "***" has already become "___" and is
    // kept.
    if (begin == end)
        return "CARD";
    std::string out;
    for (std::size_t i = begin; i < end; ++i)
        append_utf8(out, decoded[i]);
    return out;
}

std::string mhl_file_name(std::string_view sanitized_label, const OffsetTime& finished_at)
{
    // The label goes in as given, so it must have passed sanitize_label. The random part keeps
    // apart two lists with the same label and second.
    return fmt::format("{}_{}_{}.mhl", sanitized_label, finished_at.file_name_text(), Uuid::random_v4().simple());
}

MhlEntryWalk walk_entries(const std::vector<MhlEntry>& entries)
{
    return [&entries](const MhlEntryVisitor& visit) -> Result<void> {
        for (const auto& entry : entries)
            TRY(visit({entry.path, entry.mtime, entry.size, entry.xxh64}));
        return {};
    };
}

Result<void> validate_mhl_input(const MhlCreator& creator, const std::vector<MhlEntry>& entries)
{
    return validate_mhl_input(creator, walk_entries(entries));
}

Result<void> validate_mhl_input(const MhlCreator& creator, const MhlEntryWalk& entries)
{
    // Only the tool text is checked here: user and host names are not refused, since the renderer
    // leaves them blank when XML cannot carry them.
    TRY(validate_xml_text(creator.tool, "生成工具名称"));
    return entries([&](const MhlEntryRef& entry) -> Result<void> {
        // The file is named as the user knows it, below the folder the list covers; a name that is
        // not UTF-8 shows its other bytes replaced.
        auto fault = xml_text_fault(entry.path);
        if (!fault)
            return {};
        const auto name = lossy_utf8(entry.path);
        if (!fault->character)
            return AppError::other(fmt::format("MHL 清单中的文件名“{}”不是有效的 UTF-8 文本，未生成清单", name));
        return AppError::other(fmt::format("MHL 清单中的文件名“{}”含有 XML 1.0 无法表示的字符 U+{:04X}，未生成清单", name,
                                           static_cast<std::uint32_t>(*fault->character)));
    });
}

Result<void> render_mhl_pieces(const MhlCreator& creator, const std::vector<MhlEntry>& entries,
                               std::string_view path_prefix, const MhlTextSink& sink)
{
    return render_mhl_pieces(creator, walk_entries(entries), path_prefix, sink);
}

Result<void> render_mhl_pieces(const MhlCreator& creator, const MhlEntryWalk& entries, std::string_view path_prefix,
                               const MhlTextSink& sink)
{
    constexpr std::size_t kPieceBytes = 64 * 1024;
    // A complete walk before any output, so that a bad path in the last entry is found while the
    // sink is still untouched.
    TRY(validate_mhl_input(creator, entries));

    std::string out;
    // The extra 4096 bytes leave room for the entry that crosses the threshold, which usually
    // avoids a reallocation.
    out.reserve(kPieceBytes + 4096);
    std::size_t handed = 0;
    auto hand_over = [&]() -> Result<void> {
        // Counted before the sink is called, so the piece that would pass the cap is never handed
        // over, though earlier pieces already were. A total of exactly kMaxMhlBytes is accepted.
        handed += out.size();
        if (handed > kMaxMhlBytes)
            return AppError::other(fmt::format("MHL 清单超过 {} MiB 上限", kMaxMhlBytes / (1024 * 1024)));
        TRY(sink(out));
        out.clear();
        return {};
    };

    auto tool = escape(creator.tool);
    // Computed once: every entry carries the list's finish time as its hash date.
    auto hash_date = creator.finished_at.list_text();
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<hashlist version=\"1.1\">\n";
    out += "  <creatorinfo>\n";
    out += fmt::format("    <name>{}</name>\n", tool);
    // A name XML cannot carry is left out rather than costing the list.
    auto name_text = [](const std::string& name) {
        return xml_text_fault(name) ? std::string() : escape(name);
    };
    out += fmt::format("    <username>{}</username>\n", name_text(creator.username));
    out += fmt::format("    <hostname>{}</hostname>\n", name_text(creator.hostname));
    out += fmt::format("    <tool>{}</tool>\n", tool);
    out += fmt::format("    <startdate>{}</startdate>\n", creator.started_at.list_text());
    out += fmt::format("    <finishdate>{}</finishdate>\n", hash_date);
    out += "  </creatorinfo>\n";
    const auto escaped_prefix = escape(path_prefix);
    TRY(entries([&](const MhlEntryRef& entry) -> Result<void> {
        out += "  <hash>\n";
        out += fmt::format("    <file>{}{}</file>\n", escaped_prefix, escape(entry.path));
        out += fmt::format("    <size>{}</size>\n", entry.size);
        if (entry.mtime)
            out += fmt::format("    <lastmodificationdate>{}</lastmodificationdate>\n", local_mtime_text(*entry.mtime));
        // Padded to sixteen digits, so 255 is written as 00000000000000ff.
        out += fmt::format("    <xxhash64be>{:016x}</xxhash64be>\n", entry.xxh64);
        out += fmt::format("    <hashdate>{}</hashdate>\n", hash_date);
        out += "  </hash>\n";
        // Tested only after a whole entry, so a piece never ends inside a hash block and may run
        // somewhat past 64 KiB.
        if (out.size() >= kPieceBytes)
            TRY(hand_over());
        return {};
    }));
    out += "</hashlist>\n";
    // Hands over the remainder with the closing tag, which counts towards the cap too; a short
    // list reaches the sink in this one call.
    return hand_over();
}

Result<std::string> render_mhl(const MhlCreator& creator, const std::vector<MhlEntry>& entries)
{
    std::string text;
    // On an error the text gathered so far is dropped, and the caller gets only the error.
    TRY(render_mhl_pieces(creator, entries, "", [&](std::string_view piece) -> Result<void> {
        text += piece;
        return {};
    }));
    return text;
}

}  // namespace kelvarin::core::mhl
