#pragma once
// What a copy run did to every file at every destination, and the per-destination views that
// verification, manifests, reports and catalogue records read from it.

#include "core/disproved/disproved_copy.hpp"
#include "core/pipeline/planned_files.hpp"
#include "core/pipeline/result_text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvarin::core::pipeline {

// The outcome of one file at one destination.
struct DestOutcome {
    enum class Tag : std::uint8_t {
        Copied = 0,      // text: the published copy's path below the destination root
        Skipped = 1,     // text: the planned path; an identical file was already there
        Renamed = 2,     // text: the published copy's path under a conflict name
        Failed = 3,      // text: the user-facing reason; exactly kCancelledText for cancellation
        Untouched = 4,   // no text: the destination had been given up earlier in the run
        // text: an earlier run's conflict copy, identical to the source, found beside the planned
        // path, which holds other bytes: nothing was written, and the planned name does not hold
        // the source's bytes (a road that mirrors its source, or that a proof names, says so)
        Beside = 5,
    };
    // The text first, the tag in its spare tail bytes: 16 bytes a destination rather than 24, for
    // each of a big card's files.
    [[no_unique_address]] ResultText text;
    Tag tag = Tag::Untouched;

    DestOutcome() = default;
    DestOutcome(Tag tag, ResultText text) : text(std::move(text)), tag(tag) {}

    static DestOutcome copied(ResultText path) { return {Tag::Copied, std::move(path)}; }
    static DestOutcome skipped(ResultText path) { return {Tag::Skipped, std::move(path)}; }
    static DestOutcome renamed(ResultText path) { return {Tag::Renamed, std::move(path)}; }
    static DestOutcome beside(ResultText path) { return {Tag::Beside, std::move(path)}; }
    static DestOutcome failed(ResultText reason) { return {Tag::Failed, std::move(reason)}; }
    static DestOutcome untouched() { return {}; }

    // Copied, Skipped, Renamed or Beside: the destination holds the file.
    bool landed() const { return tag == Tag::Copied || tag == Tag::Skipped || tag == Tag::Renamed || tag == Tag::Beside; }
    // Skipped or Beside: an identical file was there already, compared with the source by this run.
    bool found_in_place() const { return tag == Tag::Skipped || tag == Tag::Beside; }
    bool operator==(const DestOutcome&) const = default;
};
static_assert(sizeof(DestOutcome) <= 16, "the tag is meant to lie in the text's spare bytes");

inline constexpr std::string_view kCancelledText = "已取消";
// The reason of a file a full destination did not take, whether it was the file that found the
// disk full or one after it.
inline constexpr std::string_view kStorageFullText = "目标盘空间不足";
// The words that end the reason of a file kept in place for the user to handle (an interrupted
// file under its final name, a record recovery cannot prove): the reason names the file.
inline constexpr std::string_view kManualHandlingText = "需要人工处理";

// The outcomes of one file, in destination order. A card job has one or two destinations: their
// outcomes are held in place, so a big card's results are not an allocation per file besides
// their own list; more are held together on the heap, their pointer in the place of those two
// (40 bytes a file rather than 48).
class DestOutcomes {
public:
    DestOutcomes();
    explicit DestOutcomes(std::size_t count);   // every one Untouched
    DestOutcomes(std::initializer_list<DestOutcome> outcomes);
    DestOutcomes(const DestOutcomes& other);
    DestOutcomes(DestOutcomes&& other) noexcept;
    DestOutcomes& operator=(const DestOutcomes& other);
    DestOutcomes& operator=(DestOutcomes&& other) noexcept;
    ~DestOutcomes() { destroy(); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    DestOutcome& operator[](std::size_t index) { return data()[index]; }
    const DestOutcome& operator[](std::size_t index) const { return data()[index]; }
    DestOutcome* begin() { return data(); }
    DestOutcome* end() { return data() + size_; }
    const DestOutcome* begin() const { return data(); }
    const DestOutcome* end() const { return data() + size_; }

    friend bool operator==(const DestOutcomes& a, const DestOutcomes& b)
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    static constexpr std::size_t kInPlace = 2;
    bool held_in_place() const { return size_ <= kInPlace; }
    DestOutcome* data() { return held_in_place() ? in_place_ : more_; }
    const DestOutcome* data() const { return held_in_place() ? in_place_ : more_; }
    // Takes `other`'s outcomes into this one, whose storage holds nothing yet; `other` is left
    // empty.
    void take(DestOutcomes& other) noexcept;
    // Ends whatever this one's storage holds.
    void destroy() noexcept;

    union {
        DestOutcome in_place_[kInPlace];   // both alive while size_ <= kInPlace
        DestOutcome* more_;                // all of them, when there are more than kInPlace
    };
    std::uint32_t size_ = 0;
};
static_assert(sizeof(DestOutcomes) <= 40, "the heap pointer is meant to share the place of the inline outcomes");

// The result of one planned file. Its path, size and time are the plan's: a result names its file
// by its place in the plan's list rather than holding them again (a card's results are read while
// its plan is alive, and a big card holds one of these per file).
class FileResult {
public:
    FileResult() = default;
    FileResult(std::size_t planned_index, DestOutcomes outcomes, std::optional<std::uint64_t> source_xxh64 = std::nullopt)
        : outcomes(std::move(outcomes)), index_(static_cast<std::uint32_t>(planned_index))
    {
        set_source_xxh64(source_xxh64);
    }

    DestOutcomes outcomes;   // in destination order

    // The file's place in the plan's list, and the file itself there.
    std::size_t planned_index() const { return index_; }
    PlannedFileView planned(const PlannedFiles& files) const { return files[index_]; }

    // The digest of the source as streamed in the last attempt that succeeded somewhere, else the
    // one computed to compare with an existing same-size file, else none.
    std::optional<std::uint64_t> source_xxh64() const
    {
        return has_digest_ ? std::optional<std::uint64_t>(digest_) : std::nullopt;
    }
    void set_source_xxh64(std::optional<std::uint64_t> digest)
    {
        digest_ = digest.value_or(0);
        has_digest_ = digest.has_value();
    }

private:
    std::uint64_t digest_ = 0;
    std::uint32_t index_ = 0;
    bool has_digest_ = false;
};
static_assert(sizeof(FileResult) <= 56, "a big card holds one result per file: path, size and time stay in the plan");

struct DestTally {
    std::vector<std::pair<std::string, std::string>> failures;   // (relative, reason), file order
    std::uint64_t copied = 0;
    std::uint64_t skipped = 0;
    std::uint64_t renamed = 0;
};

struct CopyOutcome {
    std::vector<FileResult> files;              // processed files, in plan order
    std::vector<std::size_t> failed_destinations;   // ascending indexes given up during the run
    bool cancelled = false;
    bool uncached_unavailable = false;          // the system refused an uncached read or write
    // What the run found, and did, at each place its plan's proofs name (CopyPlan::disproved), in
    // their order.
    std::vector<disproved::DisprovedMet> disproved;

    // `planned`: the plan's list the results index.
    DestTally tally(std::size_t destination, const PlannedFiles& planned) const;
    // The reason of a file that `destination` did not take because it had been given up before
    // it: kStorageFullText when it was given up for lack of space, else `otherwise`.
    std::string not_taken_reason(std::size_t destination, std::string_view otherwise) const;
    // Every file landed at `destination`, in file order.
    std::vector<std::reference_wrapper<const FileResult>> landed_files(std::size_t destination) const;
};

}  // namespace kelvarin::core::pipeline
