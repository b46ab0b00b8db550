/*
 * Reads minisign public keys and checks a package's bytes against a minisign signature file, using
 * OpenSSL for Base64, hashing and Ed25519. Both kinds of file are split into lines, and the binary
 * fields are cut from the decoded lines at fixed offsets. `verify_minisign` succeeds only when two
 * signatures hold: one over the data and one over that signature together with the trusted
 * comment. Every failure comes back as an error whose text starts with "minisign: ".
 */
#include "core/update/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace kelvarin::core {

namespace {

constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";
constexpr std::string_view kUntrustedCommentPrefix = "untrusted comment: ";
constexpr std::size_t kSignatureBytes = 64;

AppError invalid(std::string_view what) { return AppError::other("minisign: " + std::string(what)); }

// Splits into lines, dropping a carriage return before each line feed.
std::vector<std::string_view> split_lines(std::string_view text)
{
    // The views point into `text`, which has to outlive them. A line feed at the end adds no empty
    // line, so "a\r\nb\n" gives "a" and "b", but an empty line in the middle is kept, as the
    // callers go by line number.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool ed25519_verify(const std::array<std::uint8_t, 32>& key, std::string_view signature, std::string_view message)
{
    // The digest argument stays null because Ed25519 does its own hashing and takes the message in
    // one call. A key or context that cannot be set up counts as a signature that does not verify.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!pkey || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

Result<std::string> blake2b512(std::string_view data)
{
    // Made large enough for any digest OpenSSL has, then cut to the length reported, 64 bytes for
    // this one.
    std::string digest(EVP_MAX_MD_SIZE, '\0');
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &length,
                   EVP_blake2b512(), nullptr) != 1)
        return invalid("BLAKE2b-512 is unavailable");
    digest.resize(length);
    return digest;
}

}  // namespace

Result<std::string> decode_base64(std::string_view text)
{
    if (text.empty() || text.size() % 4 != 0)
        return invalid("invalid Base64 text");
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Each group of four characters decodes to three bytes, and each '=' at the end takes one off:
    // "TQ==" decodes to three bytes, of which two are padding, leaving "M".
    const auto padding = text.ends_with("==") ? 2u : text.ends_with('=') ? 1u : 0u;
    const auto body = text.substr(0, text.size() - padding);
    // The decoder by itself skips white space around the text. This check comes first, so a space
    // or line break is an error here.
    if (!std::ranges::all_of(body, [](char c) { return kAlphabet.find(c) != std::string_view::npos; }))
        return invalid("invalid Base64 text");
    std::string decoded(text.size() / 4 * 3, '\0');
    const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                        reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    if (written < 0)
        return invalid("invalid Base64 text");
    // The block decoder counts padding as zero bytes.
    decoded.resize(static_cast<std::size_t>(written) - padding);
    return decoded;
}

Result<MinisignPublicKey> read_minisign_public_key_base64(std::string_view base64_file)
{
    // Base64 is undone twice: here for the whole file, then in `read_minisign_public_key` for the
    // key line inside it.
    auto text = TRY(decode_base64(base64_file));
    return read_minisign_public_key(text);
}

Result<MinisignPublicKey> read_minisign_public_key(std::string_view file_text)
{
    auto lines = split_lines(file_text);
    if (lines.size() < 2 || !lines[0].starts_with(kUntrustedCommentPrefix))
        return invalid("the public key is not a minisign public-key file");
    auto raw = TRY(decode_base64(lines[1]));
    // 42 bytes in all: the algorithm at 0, the key id at 2 and the key at 10.
    if (raw.size() != 2 + 8 + 32 || raw.compare(0, 2, "Ed") != 0)
        return invalid("the public key is not an Ed25519 minisign key");
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), raw.data() + 2, 8);
    std::memcpy(key.key.data(), raw.data() + 10, 32);
    return key;
}

Result<void> verify_minisign(const MinisignPublicKey& key, std::string_view signature_file, std::string_view data)
{
    auto lines = split_lines(signature_file);
    if (lines.size() < 4 || !lines[0].starts_with(kUntrustedCommentPrefix) ||
        !lines[2].starts_with(kTrustedCommentPrefix))
        return invalid("the signature is not a minisign signature file");
    auto signature_line = TRY(decode_base64(lines[1]));
    // 74 bytes: the algorithm at 0, the key id at 2 and the signature at 10.
    if (signature_line.size() != 2 + 8 + kSignatureBytes)
        return invalid("the signature line has the wrong length");
    const auto algorithm = signature_line.substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED")
        return invalid("unknown signature algorithm");
    // Compared before any signature is checked, so that a wrong key gets a message of its own.
    if (std::memcmp(signature_line.data() + 2, key.key_id.data(), 8) != 0)
        return invalid("the package was signed with a different key");
    const auto signature = std::string_view(signature_line).substr(10);

    // Declared outside the branch because `message` may become a view of it and is used after the
    // branch. "Ed" signs the data itself, "ED" its BLAKE2b-512 digest.
    std::string prehashed;
    std::string_view message = data;
    if (algorithm == "ED") {
        prehashed = TRY(blake2b512(data));
        message = prehashed;
    }
    if (!ed25519_verify(key.key, signature, message))
        return invalid("the signature does not match the package");

    // The global signature binds the trusted comment to this signature, so a comment cannot be
    // swapped onto another package's signature.
    auto global_signature = TRY(decode_base64(lines[3]));
    if (global_signature.size() != kSignatureBytes)
        return invalid("the global signature has the wrong length");
    const auto trusted_comment = lines[2].substr(kTrustedCommentPrefix.size());
    // What was signed is the 64 raw signature bytes followed directly by the comment, without its
    // prefix or line end.
    std::string signed_comment(signature);
    signed_comment += trusted_comment;
    if (!ed25519_verify(key.key, global_signature, signed_comment))
        return invalid("the trusted comment's signature does not verify");
    return {};
}

}  // namespace kelvarin::core
