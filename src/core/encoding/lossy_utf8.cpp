#include "core/encoding/lossy_utf8.hpp"

#include <cstdint>

namespace kelvarin::core {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence starting at `at`, or 0 when it is ill-formed. Follows
// the Unicode table of well-formed byte sequences (no overlongs, no surrogates, at most U+10FFFF).
std::size_t sequence_length(std::string_view s, std::size_t at)
{
    auto byte = [&](std::size_t i) -> int { return i < s.size() ? static_cast<std::uint8_t>(s[i]) : -1; };
    auto in = [](int b, int lo, int hi) { return b >= lo && b <= hi; };
    int b0 = byte(at);
    if (b0 < 0x80)
        return 1;
    if (in(b0, 0xC2, 0xDF))
        return in(byte(at + 1), 0x80, 0xBF) ? 2 : 0;
    if (in(b0, 0xE0, 0xEF)) {
        int lo = b0 == 0xE0 ? 0xA0 : 0x80;
        int hi = b0 == 0xED ? 0x9F : 0xBF;
        return in(byte(at + 1), lo, hi) && in(byte(at + 2), 0x80, 0xBF) ? 3 : 0;
    }
    if (in(b0, 0xF0, 0xF4)) {
        int lo = b0 == 0xF0 ? 0x90 : 0x80;
        int hi = b0 == 0xF4 ? 0x8F : 0xBF;
        return in(byte(at + 1), lo, hi) && in(byte(at + 2), 0x80, 0xBF) && in(byte(at + 3), 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    // Names are nearly always well-formed: each run of well-formed sequences is copied in one
    // append, not a sequence at a time (a display text is made for every file a run publishes).
    std::size_t run = 0;
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (const auto length = sequence_length(bytes, at)) {
            at += length;
            continue;
        }
        text.append(bytes.substr(run, at - run)).append(kReplacement);
        run = ++at;
    }
    text.append(bytes.substr(run));
    return text;
}

}  // namespace kelvarin::core
