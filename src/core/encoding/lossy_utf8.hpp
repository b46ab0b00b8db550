#pragma once
// Text for display and records from bytes that should be UTF-8 but may not be (file names on
// disk): every ill-formed sequence becomes U+FFFD. Never used to name a file that is opened.

#include <string>
#include <string_view>

namespace kelvarin::core {

std::string lossy_utf8(std::string_view bytes);

}  // namespace kelvarin::core
