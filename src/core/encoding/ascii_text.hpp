#pragma once
// ASCII-only case mapping and trimming, for names that systems compare that way (bus names, share
// servers, folder names on cards, the words of tool messages). Other bytes pass unchanged, so
// UTF-8 text stays well-formed.

#include <string>
#include <string_view>

namespace kelvarin::core {

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
// Whether every byte of `text` is ASCII (below 0x80).
bool is_ascii(std::string_view text);

// Whether `a` and `b` are the same once ASCII letters are folded to one case.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b);

// `text` without the ASCII white space (space, tab, line feed, vertical tab, form feed,
// carriage return) at either end.
std::string_view trim_ascii_white_space(std::string_view text);

}  // namespace kelvarin::core
