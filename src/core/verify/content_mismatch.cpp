/*
 * Writes the two digests of a mismatch into one fixed sentence and reads them back out of it, both
 * directions sharing the same constants.
 */
#include "core/verify/content_mismatch.hpp"

#include "core/encoding/hashing.hpp"

#include <fmt/format.h>

namespace kelvarin::core::verify {

namespace {

constexpr std::string_view kLead = "内容不符:源 ";
constexpr std::string_view kBetween = ",目的地 ";
// A 64-bit digest takes 16 hexadecimal digits, leading zeros included.
constexpr std::size_t kDigits = 16;

}  // namespace

std::string content_mismatch_text(const ContentMismatch& mismatch)
{
    return fmt::format("{}{}{}{}", kLead, xxh64_hex(mismatch.source), kBetween, xxh64_hex(mismatch.read_back));
}

std::optional<ContentMismatch> parse_content_mismatch(std::string_view text)
{
    // Settling the exact length first keeps each substr below within the text and refuses anything
    // trailing.
    if (!text.starts_with(kLead) || text.size() != kLead.size() + kDigits + kBetween.size() + kDigits)
        return std::nullopt;
    text.remove_prefix(kLead.size());
    const auto source = parse_xxh64_hex(text.substr(0, kDigits));
    if (!source || text.substr(kDigits, kBetween.size()) != kBetween)
        return std::nullopt;
    const auto read_back = parse_xxh64_hex(text.substr(kDigits + kBetween.size()));
    if (!read_back)
        return std::nullopt;
    return ContentMismatch{*source, *read_back};
}

}  // namespace kelvarin::core::verify
