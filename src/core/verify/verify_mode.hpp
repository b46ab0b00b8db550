#pragma once
// How thoroughly the user asked for copies to be checked. It also decides whether the copy
// engine asks for uncached I/O, so that a later check reads from the medium.

#include <cstdint>
#include <string_view>

namespace kelvarin::core::verify {

enum class VerifyMode : std::uint8_t { None = 0, Quick = 1, Full = 2 };

// "none" and "full" exactly; every other text, "quick" included, is Quick: an unknown request
// still gets its copies read back.
VerifyMode parse_verify_mode(std::string_view text);

// "none", "quick" or "full", as task results store it.
std::string_view verify_mode_text(VerifyMode mode);

}  // namespace kelvarin::core::verify
