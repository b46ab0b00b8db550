/*
 * Holds UUIDs to their two text forms, hyphenated and bare, and the XXH64 and SHA-256 helpers to
 * fixed digests. The one-shot hash functions are pinned first and then serve as the yardstick for
 * the streaming classes, which get the same bytes in pieces.
 */
#include "core/encoding/hashing.hpp"
#include "core/encoding/uuid.hpp"

#include "support/test_support.hpp"

#include <regex>
#include <set>

using namespace kelvarin::core;

namespace {

TEST(Uuid, RandomV4HasVersionVariantAndBothForms)
{
    std::set<std::string> seen;
    // The third group must begin with 4, the version, and the fourth with 8, 9, a or b, which are
    // the digits whose top two bits are the variant's 10.
    const std::regex hyphenated("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    for (int i = 0; i < 200; ++i) {
        auto id = Uuid::random_v4();
        EXPECT_TRUE(std::regex_match(id.hyphenated(), hyphenated)) << id.hyphenated();
        EXPECT_EQ(id.simple().size(), 32u);
        EXPECT_EQ(id.simple().find('-'), std::string::npos);
        seen.insert(id.hyphenated());
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Uuid, ParseRoundTripsAndRefusesMalformedText)
{
    auto id = Uuid::parse("6F9619FF-8B86-4011-B42D-00C04FC964FF");
    ASSERT_OK(id);
    EXPECT_EQ(id->hyphenated(), "6f9619ff-8b86-4011-b42d-00c04fc964ff");
    EXPECT_EQ(id->simple(), "6f9619ff8b864011b42d00c04fc964ff");
    // Refused in turn: empty text, the form without hyphens (so the output of simple() does not
    // parse back), a g among the hex digits, an underscore for the last hyphen, and one digit too
    // many.
    for (auto bad : {"", "6f9619ff8b864011b42d00c04fc964ff", "6f9619ff-8b86-4011-b42d-00c04fc964fg",
                     "6f9619ff-8b86-4011-b42d_00c04fc964ff", "6f9619ff-8b86-4011-b42d-00c04fc964ff0"})
        EXPECT_TRUE(Uuid::parse(bad).is_error()) << bad;
}

TEST(Hashing, KnownDigests)
{
    // Reference values of the two algorithms' published test vectors.
    EXPECT_EQ(xxh64_hex(xxh64(std::string_view(""))), "ef46db3751d8e999");
    EXPECT_EQ(xxh64_hex(xxh64(std::string_view("a"))), "d24ec4f1a98c6e5b");
    // Leading zeros are kept, so a small value still gives 16 digits.
    EXPECT_EQ(xxh64_hex(0x1), "0000000000000001");
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(to_base64(sha256("abc")), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
}

TEST(Hashing, StreamingEqualsOneShot)
{
    std::string data(1 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 131 % 251);
    Xxh64Stream xx;
    Sha256Stream sha;
    // 4093 is odd, so pieces end inside the hashes' 32- and 64-byte blocks and the streams must
    // carry bytes over. 1048576 bytes make 256 full pieces and a last one of 768, which substr
    // cuts short by itself.
    for (std::size_t at = 0; at < data.size(); at += 4093) {
        auto piece = std::string_view(data).substr(at, 4093);
        xx.update(piece);
        sha.update(piece);
    }
    EXPECT_EQ(xx.digest(), xxh64(std::string_view(data)));
    EXPECT_EQ(to_hex(sha.finish()), sha256_hex(data));
}

}  // namespace
