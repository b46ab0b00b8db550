#include "core/encoding/blank_text.hpp"

#include "core/encoding/utf8_text.hpp"

#include <algorithm>

namespace kelvarin::core {

bool is_blank_text(std::string_view text)
{
    auto scalars = decode_utf8(text);
    return scalars && std::all_of(scalars->begin(), scalars->end(), is_unicode_white_space);
}

}  // namespace kelvarin::core
