#pragma once
// Decoding of UTF-8 text into Unicode scalar values, for the rules that count characters or
// look at white space. Malformed text (overlong forms, surrogates, truncated sequences) is
// refused as a whole: a name is never converted lossily before it is checked or opened.

#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::core {

// The scalar values of `text`, or nullopt when it is not well-formed UTF-8.
std::optional<std::u32string> decode_utf8(std::string_view text);
bool is_valid_utf8(std::string_view text);
// The UTF-8 form of scalar values (the inverse of `decode_utf8`).
std::string encode_utf8(std::u32string_view text);
// Appends the UTF-8 form of the scalar value `c`.
void append_utf8(std::string& out, char32_t c);

// `bytes` as text for showing and comparing names: every ill-formed sequence becomes one U+FFFD.
// Only for texts that are never used to open anything again.
std::string to_text_lossy(std::string_view bytes);

// Full Unicode case mapping of well-formed UTF-8: one character may become several (ß becomes
// SS), so names that differ only in case map to one text.
std::string unicode_upper(std::string_view text);
std::string unicode_lower(std::string_view text);

// The Unicode White_Space property (tab to carriage return, space, U+0085, no-break space,
// ogham space, the typographic spaces, the line and paragraph separators, ideographic space).
bool is_unicode_white_space(char32_t c);
// `text` without the Unicode white space at either end.
std::u32string_view trim_unicode_white_space(std::u32string_view text);
// The same on UTF-8 text; text that is not well-formed is answered unchanged.
std::string_view trim_unicode_white_space_utf8(std::string_view text);
// How many bytes `c` takes in UTF-8.
std::size_t utf8_width(char32_t c);

}  // namespace kelvarin::core
