#pragma once
// The maker recorded in a movie built on the ISO base media file format (MP4, QuickTime MOV,
// Canon CR3 and CRM): a walk over its atoms that opens only moov, udta, Canon's own boxes and
// the metadata atoms, under budgets of bytes read, atom headers visited and nesting depth.

#include "models/card_hint.hpp"
#include "result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvarin::core::device::camera_metadata {

// What one walk found: the last maker noted, and whether two different makers were noted.
struct MovieFindings {
    bool conflict = false;
    std::optional<models::CardHint> brand;

    void note(models::CardHint maker);
};

class MovieReader {
public:
    static constexpr std::uint64_t kByteBudget = 262144;
    static constexpr int kAtomBudget = 512;
    static constexpr int kMaxDepth = 8;

    // Borrows `fd`, an open regular file.
    explicit MovieReader(int fd) : fd_(fd) {}

    // Exactly `length` bytes from `offset`; charged to the byte budget before reading.
    Result<std::string> read(std::uint64_t offset, std::uint64_t length);

    // Walks the atoms in [start, end) and notes every maker found in `findings`.
    Result<void> walk(std::uint64_t start, std::uint64_t end, int depth, MovieFindings& findings);

private:
    Result<void> act_on(std::string_view type, std::uint64_t payload, std::uint64_t length, int depth,
                        MovieFindings& findings);

    int fd_;
    std::uint64_t remaining_bytes_ = kByteBudget;
    int remaining_atoms_ = kAtomBudget;
};

// The atoms of an in-memory payload as (type, payload) pairs; none when they do not exactly
// fill it, a size is below 8 or above what is left, or there are more than 512.
std::optional<std::vector<std::pair<std::string, std::string>>> slice_atoms(std::string_view bytes);

// The makers named by a "meta" atom's payload: its "keys" entries for the make, looked up in
// its "ilst" items.
void note_meta_makers(std::string_view payload, MovieFindings& findings);

}  // namespace kelvarin::core::device::camera_metadata
