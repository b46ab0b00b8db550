/*
 * Signs a small package with throwaway keys and checks which signatures, public keys and Base64
 * texts the minisign reader accepts. Each refusal is matched by its message, so a check that fails
 * for another reason than the intended one fails the test. The public key goes through its Base64
 * form before it verifies anything.
 */
#include "core/update/minisign.hpp"

#include "support/minisign_signer.hpp"
#include "support/test_support.hpp"

using namespace kelvarin;
using kelvarin::testing::MinisignSigner;

namespace {

// The literal is split because E is a hex digit: in one piece, the escape would run on to \x7fE,
// too large for a char.
constexpr std::string_view kPackage = "\x7f" "ELF the new program";

core::MinisignPublicKey key_of(const MinisignSigner& signer)
{
    auto key = core::read_minisign_public_key_base64(signer.public_key_base64());
    EXPECT_OK(key);
    return *key;
}

TEST(Minisign, BothSignatureKindsOfTheKeyVerify)
{
    MinisignSigner signer;
    const auto key = key_of(signer);
    EXPECT_OK(core::verify_minisign(key, signer.sign(kPackage, true), kPackage));
    EXPECT_OK(core::verify_minisign(key, signer.sign(kPackage, false), kPackage));
    // Files written on Windows keep their carriage returns.
    auto crlf = signer.sign(kPackage);
    // The insert pushes the newline from at to at + 1, so the search resumes at at + 2. A step of
    // one would find the same newline forever.
    for (std::size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2)
        crlf.insert(at, "\r");
    EXPECT_OK(core::verify_minisign(key, crlf, kPackage));
}

TEST(Minisign, RefusesWhatTheKeyDidNotSign)
{
    MinisignSigner signer;
    MinisignSigner stranger;
    const auto key = key_of(signer);
    const auto signature = signer.sign(kPackage);

    // One flipped bit turns the final "m" into "l" and leaves the length alone.
    std::string tampered(kPackage);
    tampered.back() ^= 1;
    EXPECT_ERROR_TEXT(core::verify_minisign(key, signature, tampered), "minisign: the signature does not match the package");
    EXPECT_ERROR_TEXT(core::verify_minisign(key, stranger.sign(kPackage), kPackage),
                      "minisign: the package was signed with a different key");

    // A trusted comment moved onto the signature: the global signature no longer covers it.
    auto swapped = signature;
    // The leading newline keeps the search from matching inside an "untrusted comment: " line.
    auto comment = swapped.find("\ntrusted comment: ") + std::string_view("\ntrusted comment: ").size();
    // The package's own signature is left as it was, so the error has to come from the comment's.
    swapped.replace(comment, 9, "timestamp:9");
    EXPECT_ERROR_TEXT(core::verify_minisign(key, swapped, kPackage),
                      "minisign: the trusted comment's signature does not verify");

    EXPECT_ERROR_TEXT(core::verify_minisign(key, "not a signature", kPackage),
                      "minisign: the signature is not a minisign signature file");
}

TEST(Minisign, RefusesPublicKeysThatAreNotMinisignKeys)
{
    struct Case { std::string base64; std::string error; };
    // The cases go inward: the outer Base64, the file's lines, then the key inside.
    const Case cases[] = {
        {"", "minisign: invalid Base64 text"},
        {"not base64!", "minisign: invalid Base64 text"},
        {kelvarin::testing::base64("just one line"), "minisign: the public key is not a minisign public-key file"},
        {kelvarin::testing::base64("untrusted comment: x\n" + kelvarin::testing::base64("Ed short")),
         "minisign: the public key is not an Ed25519 minisign key"},
    };
    for (const auto& c : cases)
        EXPECT_ERROR_TEXT(core::read_minisign_public_key_base64(c.base64), c.error);
}

TEST(Minisign, Base64IsReadStrictly)
{
    EXPECT_EQ(*core::decode_base64("YQ=="), "a");
    EXPECT_EQ(*core::decode_base64("YWI="), "ab");
    EXPECT_EQ(*core::decode_base64("YWJj"), "abc");
    // Missing padding, a space and a misplaced "=". The last two have four characters, so a length
    // check alone would pass them.
    EXPECT_TRUE(core::decode_base64("YWJ").is_error());
    EXPECT_TRUE(core::decode_base64("YW J").is_error());
    EXPECT_TRUE(core::decode_base64("Y=Jj").is_error());
}

}  // namespace
