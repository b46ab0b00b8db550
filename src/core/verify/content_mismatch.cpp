#include "core/verify/content_mismatch.hpp"

#include <charconv>
#include <fmt/format.h>

namespace kelvarin::core::verify {

namespace {

constexpr std::string_view kLead = "内容不符:源 ";
constexpr std::string_view kBetween = ",目的地 ";
constexpr std::size_t kDigits = 16;

std::optional<std::uint64_t> digest_at(std::string_view text)
{
    if (text.size() != kDigits)
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

std::string content_mismatch_text(const ContentMismatch& mismatch)
{
    return fmt::format("{}{:016x}{}{:016x}", kLead, mismatch.source, kBetween, mismatch.read_back);
}

std::optional<ContentMismatch> parse_content_mismatch(std::string_view text)
{
    if (!text.starts_with(kLead) || text.size() != kLead.size() + kDigits + kBetween.size() + kDigits)
        return std::nullopt;
    text.remove_prefix(kLead.size());
    const auto source = digest_at(text.substr(0, kDigits));
    if (!source || text.substr(kDigits, kBetween.size()) != kBetween)
        return std::nullopt;
    const auto read_back = digest_at(text.substr(kDigits + kBetween.size()));
    if (!read_back)
        return std::nullopt;
    return ContentMismatch{*source, *read_back};
}

}  // namespace kelvarin::core::verify
