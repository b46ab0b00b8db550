/*
 * Hashes a card's identity, label and size into one id.
 */
#include "core/media/card_fingerprint.hpp"

#include "core/encoding/hashing.hpp"

#include <fmt/format.h>

namespace kelvarin::core {

std::string card_fingerprint(const std::optional<std::string>& volume_identity, std::string_view label,
                             std::uint64_t total_bytes)
{
    // Identity A, label CARD and 1000 bytes hash "A|CARD|1000".
    return xxh64_hex(xxh64(fmt::format("{}|{}|{}", volume_identity.value_or(""), label, total_bytes)));
}

}  // namespace kelvarin::core
