#pragma once
// A minisign key pair made for one test, able to write the public-key file and to sign data the
// way the minisign tool does (prehashed "ED" by default, legacy "Ed" on request).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvarin::testing {

class MinisignSigner {
public:
    // A fresh Ed25519 key with a random key id.
    MinisignSigner();

    std::string public_key_file() const;     // "untrusted comment: …\n<key line>\n"
    std::string public_key_base64() const;   // the whole file in Base64, as the configuration holds it

    // The text of a signature file for `data`.
    std::string sign(std::string_view data, bool prehashed = true,
                     std::string_view trusted_comment = "timestamp:1767225600\tfile:kelvarin") const;

private:
    std::string ed25519_sign(std::string_view message) const;

    std::array<std::uint8_t, 8> key_id_{};
    std::array<std::uint8_t, 32> seed_{};
    std::array<std::uint8_t, 32> public_key_{};
};

// Base64 of arbitrary bytes (standard alphabet, padded).
std::string base64(std::string_view bytes);

}  // namespace kelvarin::testing
