#pragma once
// Checking minisign signatures: the format that signs the program's update packages. A public
// key file is an untrusted comment line and a key line; a signature file is an untrusted comment,
// the signature line, a trusted comment and the global signature over the signature and that
// comment. Both the package signature and the global signature must verify (Ed25519), and the
// key ids must agree. Prehashed signatures ("ED") sign the BLAKE2b-512 digest of the data;
// legacy ones ("Ed") sign the data itself.

#include "result.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvarin::core {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// Reads a public key given as the Base64 text of a whole public-key file (as the program's
// configuration holds it).
Result<MinisignPublicKey> read_minisign_public_key_base64(std::string_view base64_file);
// Reads the text of a public-key file.
Result<MinisignPublicKey> read_minisign_public_key(std::string_view file_text);

// Verifies `data` against the text of a signature file; an error says why it does not verify.
Result<void> verify_minisign(const MinisignPublicKey& key, std::string_view signature_file, std::string_view data);

// Strict standard Base64 (padded, no white space); refuses anything else.
Result<std::string> decode_base64(std::string_view text);

}  // namespace kelvarin::core
