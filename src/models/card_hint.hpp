#pragma once
// The camera maker guessed for a card. It travels with an inserted volume and with a card's
// scan summary so the front end can show which camera wrote the card.

#include <string_view>

namespace kelvarin::models {

enum class CardHint {
    Sony,
    Canon,
    Dji,
    Gopro,
    Red,
    Nikon,
    Fujifilm,
    Panasonic,
    Blackmagic,
    Olympus,
    Pentax,
    Ricoh,
    Leica,
    Hasselblad,
    Phaseone,
    Insta360,
    Sigma,
    Unknown,
};

// The lower-case JSON name ("sony", "phaseone", "unknown" …). Only ever written: nothing reads
// a hint back, so there is no parser.
std::string_view card_hint_text(CardHint hint);

}  // namespace kelvarin::models
