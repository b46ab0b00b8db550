/*
 * Maps verify modes to their texts and back with the same three names, so a mode written out reads
 * back as itself.
 */
#include "core/verify/verify_mode.hpp"

namespace kelvarin::core::verify {

VerifyMode parse_verify_mode(std::string_view text)
{
    if (text == "none")
        return VerifyMode::None;
    if (text == "full")
        return VerifyMode::Full;
    return VerifyMode::Quick;
}

std::string_view verify_mode_text(VerifyMode mode)
{
    switch (mode) {
    case VerifyMode::None: return "none";
    case VerifyMode::Quick: return "quick";
    case VerifyMode::Full: return "full";
    }
    // Reached only by a value outside the enumerators.
    return "quick";
}

}  // namespace kelvarin::core::verify
