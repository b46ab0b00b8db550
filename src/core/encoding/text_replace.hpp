#pragma once
// Replacing every occurrence of a piece of text, for escaping and filling templates.

#include <string>
#include <string_view>

namespace kelvarin::core {

// `text` with every occurrence of `from` (not empty) replaced by `to`, scanning left to right; a
// replacement is never scanned again, so `to` may contain `from`.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace kelvarin::core
