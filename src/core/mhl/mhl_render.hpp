#pragma once
// The exact text of a Media Hash List, version 1.1, and the character rules it obeys. The text
// is built by hand rather than through an XML library so that it is byte-stable: other tools
// and our own reader compare these files, and the NAS archive renders the same list twice.

#include "core/fs/file_time.hpp"
#include "core/mhl/mhl_creator.hpp"
#include "result.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::core::mhl {

struct MhlEntry {
    std::string path;                  // as written into the list, "/"-separated
    std::optional<FileTime> mtime;     // the source's modification time, when the copy recorded one
    std::uint64_t size = 0;
    std::uint64_t xxh64 = 0;
};

// An entry as a list is written from it, its path borrowed from whoever holds it.
struct MhlEntryRef {
    std::string_view path;
    std::optional<FileTime> mtime;
    std::uint64_t size = 0;
    std::uint64_t xxh64 = 0;
};

// Takes one entry; an error it answers ends the walk.
using MhlEntryVisitor = std::function<Result<void>(const MhlEntryRef&)>;
// Hands every entry of a list to the visitor in list order, stopping at the visitor's first error,
// each time it is called (a list is walked more than once: checked, then written). A card's lists
// are walked straight from the copy's results, so a list holds nothing per file.
using MhlEntryWalk = std::function<Result<void>(const MhlEntryVisitor&)>;
// The walk over entries held in a vector, which must outlive it.
MhlEntryWalk walk_entries(const std::vector<MhlEntry>& entries);

// The largest list read back, and so the largest written: about a million entries, far beyond
// any card, while a reader never loads an unbounded file into memory.
inline constexpr std::size_t kMaxMhlBytes = 256 * 1024 * 1024;

// The whole list: the creator block, then one hash block per entry in the given order. Refused
// when the tool text or a path holds a character XML 1.0 cannot carry, or beyond kMaxMhlBytes.
Result<std::string> render_mhl(const MhlCreator& creator, const std::vector<MhlEntry>& entries);

// Takes the list's text in order, a piece at a time; an error it answers ends the rendering.
using MhlTextSink = std::function<Result<void>(std::string_view piece)>;

// The same list handed to `sink` in pieces of about 64 KiB, so that a card of many files never
// holds its whole list in memory; each entry's path is written after `path_prefix`. Nothing
// reaches the sink when the input is refused (checked first, as validate_mhl_input does); beyond
// kMaxMhlBytes the rendering stops with the same error as render_mhl.
Result<void> render_mhl_pieces(const MhlCreator& creator, const std::vector<MhlEntry>& entries,
                               std::string_view path_prefix, const MhlTextSink& sink);
Result<void> render_mhl_pieces(const MhlCreator& creator, const MhlEntryWalk& entries, std::string_view path_prefix,
                               const MhlTextSink& sink);

// The refusals of render_mhl that depend on the input alone: tool text and paths XML 1.0 can carry.
// A path refused is named as the entry holds it, below the folder the list covers.
Result<void> validate_mhl_input(const MhlCreator& creator, const std::vector<MhlEntry>& entries);
Result<void> validate_mhl_input(const MhlCreator& creator, const MhlEntryWalk& entries);

// Every character must be one XML 1.0 allows; the first other one is refused by its code point.
Result<void> validate_xml_text(std::string_view text, std::string_view label);

// &, <, >, ", ' and carriage return as entities; tab and line feed stay.
std::string escape(std::string_view text);

// A card label made safe as the first part of a file name; "CARD" when nothing is left.
std::string sanitize_label(std::string_view text);

// "{label}_{finished %Y-%m-%d_%H%M%S}_{uuid without hyphens}.mhl"
std::string mhl_file_name(std::string_view sanitized_label, const OffsetTime& finished_at);

}  // namespace kelvarin::core::mhl
