#pragma once
// A run's planned files, packed: a card holds hundreds of thousands of them, and a list of
// records with two strings each held over 200 bytes per file for as long as a job lived. Here
// every path is text in one store and a file is a fixed record of offsets, size and time; the
// planned source path, which is most often the end of the destination path (a route folder, then
// the card's own path), is not stored twice.

#include "core/built_on_read_iterator.hpp"
#include "core/fs/file_time.hpp"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::core::pipeline {

// One planned file as a caller gives it.
struct PlannedFile {
    std::string source;                  // relative to the plan's source root
    std::string destination;             // relative to every destination root, "/"-separated
    std::optional<FileTime> modified;    // given to the published copy
    std::uint64_t size = 0;              // a copy that received fewer bytes is never published
};

// One planned file as the list holds it. Its paths view the list's text: they stay valid while
// the list lives and is not changed (as a vector's elements do).
struct PlannedFileView {
    std::string_view source;
    std::string_view destination;
    std::optional<FileTime> modified;
    std::uint64_t size = 0;
    std::size_t index = 0;               // its place in the list
};

class PlannedFiles {
public:
    PlannedFiles() = default;
    PlannedFiles(std::initializer_list<PlannedFile> files);

    // Room for `files` files of `text_bytes` bytes of paths together, so a big list is built
    // without copying what it holds already.
    void reserve(std::size_t files, std::size_t text_bytes);
    void push_back(const PlannedFile& file);
    void add(std::string_view source, std::string_view destination, std::optional<FileTime> modified,
             std::uint64_t size);
    void clear()
    {
        text_.clear();
        entries_.clear();
    }
    // Gives file `index` another destination path (its old text stays unused in the store).
    void set_destination(std::size_t index, std::string_view destination);

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    PlannedFileView operator[](std::size_t index) const;
    PlannedFileView front() const { return (*this)[0]; }
    PlannedFileView back() const { return (*this)[size() - 1]; }

    using const_iterator = BuiltOnReadIterator<PlannedFiles, PlannedFileView>;
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    // Offsets into `text_`. A file without a time has kNoTime as its nanoseconds.
    struct Entry {
        std::uint64_t size = 0;
        std::int64_t seconds = 0;
        std::uint32_t nanos = 0;
        std::uint32_t destination_at = 0;
        std::uint32_t destination_length = 0;
        std::uint32_t source_at = 0;
        std::uint32_t source_length = 0;
    };
    static constexpr std::uint32_t kNoTime = 0xFFFF'FFFF;

    std::uint32_t store(std::string_view text);
    std::string_view text(std::uint32_t at, std::uint32_t length) const { return {text_.data() + at, length}; }

    std::vector<char> text_;   // not a string: a short one would move its text along with it
    std::vector<Entry> entries_;
};

}  // namespace kelvarin::core::pipeline
