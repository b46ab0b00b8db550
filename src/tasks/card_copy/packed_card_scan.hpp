#pragma once
// A card scan as the scan cache keeps it between plans. A scan held as clips of files holds a
// string, an optional time and a size per file, about 110 bytes each with the allocator's share:
// a 100,000-file card kept 11 MiB. Kept here, a folder's path is stored once, a file is its
// folder's index, its name's place in one arena and its numbers, and a clip is a range of files:
// under 60 bytes per file. A plan unpacks it into the clips it reads.

#include "core/media/scanner.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kelvarin::tasks {

class PackedCardScan {
public:
    static PackedCardScan pack(const core::scanner::CardScan& scan);
    class Builder;   // the same, clip by clip

    // The scan exactly as it was packed: clips, files, their order, primaries, kinds and days.
    core::scanner::CardScan unpack() const;

    std::size_t file_count() const { return files_.size(); }
    // Bytes this scan holds: the object and every buffer it owns, counted by capacity.
    std::size_t kept_bytes() const;

private:
    struct Span {
        std::uint32_t offset = 0;   // into names_
        std::uint32_t length = 0;
    };
    struct File {
        std::int64_t seconds = 0;
        std::uint64_t size = 0;
        std::uint32_t folder = 0;   // index into folders_
        std::uint32_t nanoseconds = 0;   // kNoTime: the file had no modification time
        Span name;
    };
    struct Clip {
        std::uint32_t first_file = 0;
        std::uint32_t file_count = 0;
        std::uint32_t primary = 0;
        std::int32_t shoot_day = 0;   // days since 1970-01-01; kNoDay: none
        std::uint8_t kind = 0;        // 0: none, else the media kind's value + 1
    };
    static constexpr std::uint32_t kNoTime = 0xFFFF'FFFF;   // nanoseconds never reach it
    static constexpr std::int32_t kNoDay = std::numeric_limits<std::int32_t>::min();

    std::string names_;           // folder paths and file names, back to back
    std::vector<Span> folders_;   // "" for the card root
    std::vector<File> files_;
    std::vector<Clip> clips_;
};

// Packs a scan clip by clip, so a planning can give each clip's files back as soon as it has
// both listed and packed them: a big card's scan is then never held beside its whole packed
// copy. Made from the whole scan (it sizes every buffer once, as `pack` does); each clip must
// still hold its files when it is packed, and clips are packed in order.
class PackedCardScan::Builder {
public:
    explicit Builder(const core::scanner::CardScan& scan);
    // Packs the clips of `scan` before `end` that are not packed yet.
    void pack_until(const core::scanner::CardScan& scan, std::size_t end);
    std::size_t packed_clips() const { return packed_.clips_.size(); }
    // Packs the clips left and hands the packed scan over.
    PackedCardScan finish(const core::scanner::CardScan& scan) &&;

private:
    PackedCardScan packed_;
    std::vector<std::uint32_t> folder_of_file_;
};

}  // namespace kelvarin::tasks
