/*
 * Packs path text end to end in one buffer and keeps a fixed record of offsets per file. Adding a
 * file writes its text through store and then appends the record; operator[] turns the offsets
 * back into views. Outside clear, text is only appended, so the offsets in earlier records still
 * hold when the buffer moves, while views handed out before do not.
 */
#include "core/pipeline/planned_files.hpp"

#include <limits>
#include <stdexcept>

namespace kelvarin::core::pipeline {

PlannedFiles::PlannedFiles(std::initializer_list<PlannedFile> files)
{
    for (const auto& file : files)
        push_back(file);
}

void PlannedFiles::reserve(std::size_t files, std::size_t text_bytes)
{
    entries_.reserve(files);
    text_.reserve(text_bytes);
}

void PlannedFiles::push_back(const PlannedFile& file)
{
    add(file.source, file.destination, file.modified, file.size);
}

std::uint32_t PlannedFiles::store(std::string_view text)
{
    // Offsets are 32 bits: four GiB of paths is beyond any card, as a vector's max_size is.
    if (text_.size() + text.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("planned paths exceed the list's store");
    const auto at = static_cast<std::uint32_t>(text_.size());
    // vector::insert must not be given a range of the same vector, even without growth, so text
    // viewed from this store is copied out first.
    if (!text_.empty() && text.data() >= text_.data() && text.data() < text_.data() + text_.size()) {
        const std::string copy(text);   // the store may move while it grows
        text_.insert(text_.end(), copy.begin(), copy.end());
    } else {
        text_.insert(text_.end(), text.begin(), text.end());
    }
    return at;
}

void PlannedFiles::add(std::string_view source, std::string_view destination, std::optional<FileTime> modified,
                       std::uint64_t size)
{
    Entry entry;
    entry.size = size;
    entry.seconds = modified ? modified->seconds : 0;
    entry.nanos = modified ? modified->nanos : kNoTime;
    entry.destination_at = store(destination);
    entry.destination_length = static_cast<std::uint32_t>(destination.size());
    // The source is most often the destination's end ("<route folder>/<card path>").
    entry.source_at = destination.ends_with(source)
                          ? entry.destination_at + static_cast<std::uint32_t>(destination.size() - source.size())
                          : store(source);
    entry.source_length = static_cast<std::uint32_t>(source.size());
    entries_.push_back(entry);
}

void PlannedFiles::set_destination(std::size_t index, std::string_view destination)
{
    auto& entry = entries_.at(index);
    // The source may be the tail of the old destination text, so the source fields are left alone
    // and keep pointing there.
    entry.destination_at = store(destination);
    entry.destination_length = static_cast<std::uint32_t>(destination.size());
}

PlannedFileView PlannedFiles::operator[](std::size_t index) const
{
    const Entry& entry = entries_[index];
    std::optional<FileTime> modified;
    if (entry.nanos != kNoTime)
        modified = FileTime{entry.seconds, entry.nanos};
    return {text(entry.source_at, entry.source_length), text(entry.destination_at, entry.destination_length), modified,
            entry.size, index};
}

}  // namespace kelvarin::core::pipeline
