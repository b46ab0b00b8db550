/*
 * Checks the text written for each listed card hint, one enum value per row, in the writing
 * direction only.
 */
#include "models/card_hint.hpp"

#include "support/test_support.hpp"

using namespace kelvarin::models;

TEST(CardHint, WritesTheLowerCaseMakerNames)
{
    // Two-word makers are joined without a separator, as in phaseone, and Unknown has a text of
    // its own instead of an empty one. A newly added hint is not covered until it gets a row here.
    const std::pair<CardHint, std::string_view> cases[] = {
        {CardHint::Sony, "sony"},           {CardHint::Canon, "canon"},
        {CardHint::Dji, "dji"},             {CardHint::Gopro, "gopro"},
        {CardHint::Red, "red"},             {CardHint::Nikon, "nikon"},
        {CardHint::Fujifilm, "fujifilm"},   {CardHint::Panasonic, "panasonic"},
        {CardHint::Blackmagic, "blackmagic"}, {CardHint::Olympus, "olympus"},
        {CardHint::Pentax, "pentax"},       {CardHint::Ricoh, "ricoh"},
        {CardHint::Leica, "leica"},         {CardHint::Hasselblad, "hasselblad"},
        {CardHint::Phaseone, "phaseone"},   {CardHint::Insta360, "insta360"},
        {CardHint::Sigma, "sigma"},         {CardHint::Unknown, "unknown"},
    };
    for (const auto& [hint, name] : cases)
        EXPECT_EQ(card_hint_text(hint), name);
}
