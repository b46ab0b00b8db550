/*
 * Makes a random Ed25519 key pair and writes minisign's text formats with it. The constructor
 * fills the key id, seed and public key, which stay fixed afterwards, so the public-key file and
 * the signatures of one object belong together. Signing rebuilds the OpenSSL key from the seed on
 * each call, and a failure to make the key or to sign throws.
 */
#include "support/minisign_signer.hpp"

#include "core/encoding/hashing.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <span>
#include <stdexcept>

namespace kelvarin::testing {

namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

std::string bytes_of(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

std::string base64(std::string_view bytes)
{
    return core::to_base64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

MinisignSigner::MinisignSigner()
{
    if (RAND_bytes(key_id_.data(), key_id_.size()) != 1 || RAND_bytes(seed_.data(), seed_.size()) != 1)
        throw std::runtime_error("no randomness for a test key");
    PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed_.data(), seed_.size()), EVP_PKEY_free);
    // On input the length is the room in the buffer; OpenSSL replaces it with the number of bytes
    // written.
    std::size_t length = public_key_.size();
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), public_key_.data(), &length) != 1)
        throw std::runtime_error("an Ed25519 test key could not be made");
}

std::string MinisignSigner::public_key_file() const
{
    // The line encodes 2 + 8 + 32 = 42 bytes, which gives 56 Base64 characters without padding.
    const std::string line = "Ed" + bytes_of(key_id_) + bytes_of(public_key_);
    return "untrusted comment: minisign public key\n" + base64(line) + "\n";
}

// The key line ends up encoded twice, once inside the file and once with the whole file, so a
// reader has to decode twice.
std::string MinisignSigner::public_key_base64() const { return base64(public_key_file()); }

std::string MinisignSigner::ed25519_sign(std::string_view message) const
{
    PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed_.data(), seed_.size()), EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    // Ed25519 hashes internally, so no digest is named, and OpenSSL signs the message in one call
    // instead of in pieces.
    if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
        throw std::runtime_error("Ed25519 signing failed");
    return signature;
}

std::string MinisignSigner::sign(std::string_view data, bool prehashed, std::string_view trusted_comment) const
{
    std::string message(data);
    // When prehashed, the 64-byte BLAKE2b digest is signed in place of the data, and the tag "ED"
    // below tells a verifier to hash first.
    if (prehashed) {
        std::string digest(64, '\0');
        unsigned int length = 0;
        EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &length,
                   EVP_blake2b512(), nullptr);
        message = digest;
    }
    const auto signature = ed25519_sign(message);
    // The second signature covers the 64 raw signature bytes followed by the comment text, without
    // the "trusted comment: " label or the newline. Changing either part makes it fail to verify.
    const auto global = ed25519_sign(signature + std::string(trusted_comment));
    return "untrusted comment: signature from minisign secret key\n" +
           base64(std::string(prehashed ? "ED" : "Ed") + bytes_of(key_id_) + signature) + "\ntrusted comment: " +
           std::string(trusted_comment) + "\n" + base64(global) + "\n";
}

}  // namespace kelvarin::testing
