/*
 * Copies the text between matches and appends `to` after each piece; an empty `from` would match
 * without advancing and never finish.
 */
#include "core/encoding/text_replace.hpp"

namespace kelvarin::core {

std::string replace_all(std::string_view text, std::string_view from, std::string_view to)
{
    std::string out;
    out.reserve(text.size());
    std::size_t done = 0;
    for (auto at = text.find(from); at != std::string_view::npos; at = text.find(from, done)) {
        out.append(text, done, at - done).append(to);
        done = at + from.size();
    }
    return out.append(text, done);
}

}  // namespace kelvarin::core
