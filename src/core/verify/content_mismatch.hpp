#pragma once
// The issue of a file read back whole whose bytes hash to something other than the source's: its
// text carries both digests, and it is kept as it stands in a failed session's list. A retry reads
// the digest read back from there to prove that the file it finds is still that very copy before
// it sets it aside, so the text is written and read in this one place.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::core::verify {

struct ContentMismatch {
    std::uint64_t source = 0;      // the digest taken while the card was read
    std::uint64_t read_back = 0;   // the digest of the destination's bytes as verification read them

    bool operator==(const ContentMismatch&) const = default;
};

std::string content_mismatch_text(const ContentMismatch& mismatch);
// The digests of a text `content_mismatch_text` made; nothing for any other text.
std::optional<ContentMismatch> parse_content_mismatch(std::string_view text);

}  // namespace kelvarin::core::verify
