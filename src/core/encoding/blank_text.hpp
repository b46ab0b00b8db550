#pragma once
// Whether a text holds anything but Unicode white space: identifiers and volume identities that
// are empty after trimming are refused before anything is stored under them.

#include <string_view>

namespace kelvarin::core {

// True for the empty text and for text made only of Unicode White_Space. Text that is not
// well-formed UTF-8 is not blank: it holds bytes that are not white space.
bool is_blank_text(std::string_view text);

}  // namespace kelvarin::core
