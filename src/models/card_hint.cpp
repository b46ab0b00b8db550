/*
 * Maps a camera-maker hint to the fixed lower-case text that goes into JSON, through a single
 * switch over the enumerators. The returned views point at string literals, so they stay valid for
 * the whole run.
 */
#include "models/card_hint.hpp"

namespace kelvarin::models {

std::string_view card_hint_text(CardHint hint)
{
    switch (hint) {
    case CardHint::Sony: return "sony";
    case CardHint::Canon: return "canon";
    case CardHint::Dji: return "dji";
    case CardHint::Gopro: return "gopro";
    case CardHint::Red: return "red";
    case CardHint::Nikon: return "nikon";
    case CardHint::Fujifilm: return "fujifilm";
    case CardHint::Panasonic: return "panasonic";
    case CardHint::Blackmagic: return "blackmagic";
    case CardHint::Olympus: return "olympus";
    case CardHint::Pentax: return "pentax";
    case CardHint::Ricoh: return "ricoh";
    case CardHint::Leica: return "leica";
    case CardHint::Hasselblad: return "hasselblad";
    case CardHint::Phaseone: return "phaseone";
    case CardHint::Insta360: return "insta360";
    case CardHint::Sigma: return "sigma";
    case CardHint::Unknown: return "unknown";
    }
    // Reached by a value outside the enumerators, such as one made by a cast.
    return "unknown";
}

}  // namespace kelvarin::models
