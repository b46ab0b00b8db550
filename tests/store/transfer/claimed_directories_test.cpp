// A record's folder claims: every key finds its own claim however many there are and however they
// were set, replaced or dropped; a copy outlives the claims it was taken from; what a save must
// write names every key changed since the last save, dropped ones included.

#include "store/transfer/claimed_directories.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace kelvarin::store::transfer {
namespace {

core::Identity identity_of(std::uint64_t inode) { return core::Identity{2, inode, 0, 9, true}; }

// Keys as a run makes them ("{root}:{folder}"), each folder's after its parent's, and one past
// a block of text.
std::string key_of(std::size_t n)
{
    return std::to_string(n % 2) + ":folder-" + std::to_string(n / 10) + (n % 10 < 2 ? "" : "/sub-" + std::to_string(n));
}

TEST(ClaimedDirectoriesTest, EveryKeyFindsItsOwnClaimThroughReplacementsDropsAndCopies)
{
    constexpr std::size_t kClaims = 5000;
    const std::string long_key = "0:" + std::string(100 * 1024, 'l');
    std::optional<ClaimedDirectories> copy;
    {
        ClaimedDirectories claims;
        for (std::size_t n = 0; n < kClaims; ++n)
            claims[key_of(n)] = identity_of(n);
        claims[long_key] = identity_of(1);
        claims[key_of(7)] = identity_of(70);   // replaced
        claims.erase(key_of(8));
        claims.erase("1:never claimed");
        copy = claims;
        EXPECT_EQ(*copy, claims);
    }
    copy.value()["1:after the copy"] = identity_of(2);

    EXPECT_EQ(copy->size(), kClaims + 1);
    for (std::size_t n = 0; n < kClaims; ++n) {
        if (n == 8) {
            EXPECT_FALSE(copy->contains(key_of(n)));
            continue;
        }
        ASSERT_TRUE(copy->contains(key_of(n))) << key_of(n);
        EXPECT_EQ(copy->at(key_of(n)), identity_of(n == 7 ? 70 : n)) << key_of(n);
    }
    EXPECT_EQ(copy->at(long_key), identity_of(1));
    EXPECT_EQ(copy->at("1:after the copy"), identity_of(2));

    // Key order, whatever order they were claimed in.
    const auto sorted = copy->sorted();
    ASSERT_EQ(sorted.size(), copy->size());
    for (std::size_t at = 1; at < sorted.size(); ++at)
        EXPECT_LT(sorted[at - 1]->key, sorted[at]->key);

    // Same claims set the other way round are equal; one identity apart they are not.
    ClaimedDirectories reversed;
    for (auto claim = sorted.rbegin(); claim != sorted.rend(); ++claim)
        reversed[std::string((*claim)->key)] = (*claim)->identity;
    EXPECT_EQ(reversed, *copy);
    reversed[key_of(3)] = identity_of(4);
    EXPECT_NE(reversed, *copy);
}

TEST(ClaimedDirectoriesTest, ASaveWritesEveryClaimFirstThenOnlyTheKeysChangedSince)
{
    ClaimedDirectories claims;
    claims["0:a"] = identity_of(1);
    claims["1:a"] = identity_of(2);
    EXPECT_TRUE(claims.unsaved("t1").whole);
    claims.mark_saved("t1");
    EXPECT_TRUE(claims.unsaved("t2").whole);   // another task's rows hold none of them

    claims["0:a/b"] = identity_of(3);
    claims["0:a/b"] = identity_of(4);
    claims.erase("1:a");
    const auto unsaved = claims.unsaved("t1");
    EXPECT_FALSE(unsaved.whole);
    EXPECT_EQ(unsaved.keys, (std::vector<std::string_view>{"0:a/b", "1:a"}));
    claims.mark_saved("t1");
    EXPECT_TRUE(claims.unsaved("t1").keys.empty());
}

}  // namespace
}  // namespace kelvarin::store::transfer
