/*
 * Feeds version strings and manifest texts straight to the parser, with no network involved. A
 * manifest has three outcomes that callers must tell apart: an error when it cannot be read,
 * success without a value when there is nothing to offer, and success with a release. Version
 * order decides between the last two, so it is tested first.
 */
#include "shell/updater/release_manifest.hpp"

#include "support/test_support.hpp"

using namespace kelvarin;
using namespace kelvarin::shell;

namespace {

TEST(ReleaseManifest, VersionsAreOrderedAsSemanticVersions)
{
    struct Case { std::string_view a, b; int order; };
    // The order is 1 when a is newer, -1 when it is older and 0 when they rank equal. Numeric
    // pre-release parts compare as numbers, so beta.2 comes before beta.10 although text order
    // would reverse them. A leading v and build metadata do not count.
    constexpr Case cases[] = {
        {"0.2.2", "0.2.2", 0},       {"0.2.3", "0.2.2", 1},         {"0.10.0", "0.9.9", 1},
        {"1.0.0", "0.99.99", 1},     {"v0.3.0", "0.3.0", 0},        {"0.3.0-beta.1", "0.3.0", -1},
        {"0.3.0-beta.2", "0.3.0-beta.10", -1}, {"0.3.0-alpha", "0.3.0-alpha.1", -1},
        {"0.3.0-1", "0.3.0-alpha", -1}, {"0.3.0+build.7", "0.3.0", 0},
    };
    for (const auto& c : cases) {
        auto order = compare_versions(c.a, c.b);
        ASSERT_OK(order);
        EXPECT_EQ(*order, c.order) << c.a << " vs " << c.b;
    }
    // In turn: empty, too few parts, too many, a leading zero, a letter as a number, and a dash
    // with no pre-release after it.
    for (std::string_view bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.x.3", "1.2.3-"})
        EXPECT_TRUE(compare_versions(bad, "1.0.0").is_error()) << bad;
}

std::string manifest(std::string_view version, std::string_view platform = "linux-x86_64")
{
    return R"({"version": ")" + std::string(version) + R"(", "notes": "Faster copies", "pub_date": "2026-01-01T00:00:00Z",
               "platforms": {")" + std::string(platform) + R"(": {"url": "https://example.invalid/kelvarin",
               "signature": "c2lnbmF0dXJl"}}})";
}

TEST(ReleaseManifest, OffersOnlyANewerReleaseForThisPlatform)
{
    auto newer = read_release_manifest(manifest("0.3.0"), "0.2.2");
    ASSERT_OK(newer);
    ASSERT_TRUE(newer->has_value());
    EXPECT_EQ((*newer)->version, "0.3.0");
    EXPECT_EQ((*newer)->notes, "Faster copies");
    EXPECT_EQ((*newer)->url, "https://example.invalid/kelvarin");
    // The manifest carries the signature as base64, and the reader hands it back decoded.
    EXPECT_EQ((*newer)->signature, "signature");

    // The same version, an older one, and a newer one built for another platform only: none is an
    // error, yet none is offered.
    for (auto [text, current] : {std::pair{manifest("0.2.2"), "0.2.2"}, std::pair{manifest("0.2.1"), "0.2.2"},
                                 std::pair{manifest("0.3.0", "darwin-aarch64"), "0.2.2"}}) {
        auto offered = read_release_manifest(text, current);
        ASSERT_OK(offered);
        EXPECT_FALSE(offered->has_value()) << text;
    }
}

TEST(ReleaseManifest, RefusesManifestsItCannotRead)
{
    // The last text has a newer version and the right platform but no signature, so an unsigned
    // entry is an error and not merely no offer.
    for (std::string_view text : {"", "[]", R"({"platforms": {}})", R"({"version": "soon", "platforms": {}})",
                                  R"({"version": "0.3.0"})",
                                  R"({"version": "0.3.0", "platforms": {"linux-x86_64": {"url": "https://x"}}})"})
        EXPECT_TRUE(read_release_manifest(text, "0.2.2").is_error()) << text;
}

}  // namespace
