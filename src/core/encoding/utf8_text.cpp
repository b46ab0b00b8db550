#include "core/encoding/utf8_text.hpp"

#include "core/encoding/ascii_text.hpp"

#include <glib.h>
#include <memory>

namespace kelvarin::core {

std::optional<std::u32string> decode_utf8(std::string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        std::size_t length;
        char32_t value;
        char32_t minimum;
        if ((lead & 0xE0) == 0xC0) {
            length = 2, value = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, value = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, value = lead & 0x07, minimum = 0x10000;
        } else {
            return std::nullopt;
        }
        if (i + length > text.size())
            return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            value = (value << 6) | (next & 0x3F);
        }
        // Overlong forms and surrogates would let two byte strings stand for one name.
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return std::nullopt;
        out.push_back(value);
        i += length;
    }
    return out;
}

bool is_valid_utf8(std::string_view text) { return decode_utf8(text).has_value(); }

bool is_unicode_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::u32string_view trim_unicode_white_space(std::u32string_view text)
{
    while (!text.empty() && is_unicode_white_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_unicode_white_space(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string_view trim_unicode_white_space_utf8(std::string_view text)
{
    auto decoded = decode_utf8(text);
    if (!decoded)
        return text;
    const std::u32string_view all(*decoded);
    const std::u32string_view kept = trim_unicode_white_space(all);
    std::size_t start = 0;
    for (char32_t c : all.substr(0, static_cast<std::size_t>(kept.data() - all.data())))
        start += utf8_width(c);
    std::size_t length = 0;
    for (char32_t c : kept)
        length += utf8_width(c);
    return text.substr(start, length);
}

std::size_t utf8_width(char32_t c)
{
    if (c < 0x80)
        return 1;
    if (c < 0x800)
        return 2;
    if (c < 0x10000)
        return 3;
    return 4;
}

namespace {

// The length of the well-formed sequence starting at `i`, or 0 when none starts there.
std::size_t valid_sequence_at(std::string_view text, std::size_t i)
{
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || i + length > text.size())
        return 0;
    return decode_utf8(text.substr(i, length)) ? length : 0;
}

std::string mapped_with(gchar* (*map)(const gchar*, gssize), std::string_view text)
{
    std::unique_ptr<gchar, decltype(&g_free)> mapped(map(text.data(), static_cast<gssize>(text.size())), &g_free);
    return mapped ? std::string(mapped.get()) : std::string(text);
}

bool is_ascii_without(std::string_view text, char letter)
{
    return is_ascii(text) && text.find(letter) == std::string_view::npos;
}

}  // namespace

std::string to_text_lossy(std::string_view bytes)
{
    // Nearly every name on a card is plain ASCII: copied whole, without judging it byte by byte.
    std::size_t i = 0;
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80)
        ++i;
    if (i == bytes.size())
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 2);
    out.append(bytes.substr(0, i));
    while (i < bytes.size()) {
        if (auto length = valid_sequence_at(bytes, i)) {
            out.append(bytes.substr(i, length));
            i += length;
            continue;
        }
        out.append("\xEF\xBF\xBD");
        // Skip the continuation bytes of the broken sequence with it, so one damaged
        // character shows as one replacement mark.
        ++i;
        while (i < bytes.size() && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80)
            ++i;
    }
    return out;
}

// ASCII text maps to its ASCII case unless it holds the one letter a Turkic locale maps elsewhere
// (i to İ, I to ı); such text, like any other, goes through the full mapping. This keeps the
// common case of card names free of an allocation and a locale query per name.
std::string unicode_upper(std::string_view text)
{
    if (is_ascii_without(text, 'i'))
        return ascii_upper(text);
    return mapped_with(&g_utf8_strup, text);
}

std::string unicode_lower(std::string_view text)
{
    if (is_ascii_without(text, 'I'))
        return ascii_lower(text);
    return mapped_with(&g_utf8_strdown, text);
}

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string encode_utf8(std::u32string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text)
        append_utf8(out, c);
    return out;
}

}  // namespace kelvarin::core
