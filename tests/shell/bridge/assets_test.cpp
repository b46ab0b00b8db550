/*
 * Tests how the asset bundle picks, decompresses and labels front-end files, first with a small
 * bundle made here and then with the one embedded in the program. The handmade files go through
 * compress, because the bundle stores brotli streams and serves plain text. The last test ties the
 * bundle to the content security policy: it hashes each embedded script itself and looks for that
 * hash in the policy built for the page.
 */
#include "shell/bridge/assets.hpp"

#include "core/encoding/hashing.hpp"
#include "shell/bridge/content_security_policy.hpp"
#include "support/test_support.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

using namespace kelvarin;
using namespace kelvarin::shell;

namespace {

std::string compress(std::string_view text)
{
    std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
    // size goes in as the buffer's capacity and comes back as the stream's length. The resize
    // below cuts the unused tail, which would otherwise count as bytes after the stream.
    std::size_t size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, 22, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                          reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

TEST(AssetBundle, ChoosesTheFileByTheLookupRules)
{
    const std::string page = compress("<!doctype html>page"), app = compress("export const app = 1;"),
                      about = compress("<p>about</p>"), docs = compress("<p>docs</p>"), style = compress("body{}"),
                      mark = compress("<svg/>");
    const EmbeddedAsset assets[] = {
        {"/index.html", page}, {"/assets/App-1a2B3c4D.js", app}, {"/about.html", about},
        {"/docs/index.html", docs}, {"/assets/index-9z8Y7x6W.css", style}, {"/assets/mark-AbCdEfGh.svg", mark},
    };
    AssetBundle bundle(assets, {});

    struct Case {
        std::string_view path;
        std::string_view key;
        std::string_view content_type;
    };
    // An exact key wins and a trailing slash is ignored. Otherwise "/about" finds "/about.html"
    // and "/docs" finds "/docs/index.html"; a path that matches nothing gets the main page, even
    // when it names a script, so the content type follows the file served and not the path asked
    // for.
    const Case cases[] = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/projects", "/index.html", "text/html"},   // routes live in the fragment: the page answers
        {"/assets/App-1a2B3c4D.js", "/assets/App-1a2B3c4D.js", "text/javascript"},
        {"/assets/App-1a2B3c4D.js/", "/assets/App-1a2B3c4D.js", "text/javascript"},
        {"/about", "/about.html", "text/html"},
        {"/docs", "/docs/index.html", "text/html"},
        {"/docs/", "/docs/index.html", "text/html"},
        {"/assets/index-9z8Y7x6W.css", "/assets/index-9z8Y7x6W.css", "text/css"},
        {"/assets/mark-AbCdEfGh.svg", "/assets/mark-AbCdEfGh.svg", "image/svg+xml"},
        {"/assets/missing.js", "/index.html", "text/html"},
        {"/../index.html", "/index.html", "text/html"},
    };
    for (const auto& c : cases) {
        auto served = bundle.serve(c.path);
        ASSERT_OK(served);
        EXPECT_EQ(served->key, c.key) << c.path;
        EXPECT_EQ(served->content_type, c.content_type) << c.path;
    }
    // The loop compares keys and types; this shows that the body comes back decompressed.
    EXPECT_EQ(bundle.serve("/assets/App-1a2B3c4D.js")->body, "export const app = 1;");
}

TEST(AssetBundle, RefusesStreamsThatAreNotWholeBrotliStreams)
{
    auto whole = compress("some text that is long enough to compress");
    EXPECT_OK(brotli_decompress(whole));
    // Half a stream ends before its final block, while one extra byte leaves input over once the
    // decoder has finished. Each case has its own error text.
    EXPECT_ERROR_TEXT(brotli_decompress(whole.substr(0, whole.size() / 2)), "embedded asset is a truncated brotli stream");
    EXPECT_ERROR_TEXT(brotli_decompress(whole + "x"), "embedded asset has bytes after its brotli stream");
}

// The policy of the served page must admit every script the bundle serves, or the page breaks;
// and admit nothing else inline.
TEST(EmbeddedFrontEnd, EveryServedScriptIsAdmittedByThePagePolicy)
{
    const auto& bundle = embedded_assets();
    auto page = bundle.serve("/");
    ASSERT_OK(page);
    EXPECT_EQ(page->key, "/index.html");
    EXPECT_NE(page->body.find("<script src=\"/bridge.js\"></script>"), std::string::npos)
        << "the page must load the shell's bootstrap before its modules";

    auto policy = content_security_policy(bundle, page->key);
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_NE(policy.find("connect-src 'self'"), std::string::npos);
    EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
    // Only the script-src directive is kept, up to its semicolon, so that "unsafe-inline" in a
    // directive for something else does not fail the check.
    auto scripts = policy.substr(policy.find("script-src"));
    scripts = scripts.substr(0, scripts.find(';'));
    EXPECT_EQ(scripts.find("unsafe-inline"), std::string::npos);

    std::size_t script_count = 0;
    for (const auto& asset : bundle.assets()) {
        if (!asset.key.ends_with(".js"))
            continue;
        ++script_count;
        auto body = brotli_decompress(asset.brotli);
        ASSERT_OK(body);
        // The digest covers the decompressed text, since a browser hashes the script it receives
        // and not the stored stream.
        auto digest = core::sha256(*body);
        auto hash = "'sha256-" + core::to_base64(digest) + "'";
        EXPECT_NE(scripts.find(hash), std::string::npos) << asset.key << " is not admitted";
    }
    // Without this check, a bundle with no scripts would pass the loop unexamined. The equal count
    // below then rules out a hash list longer than the scripts found.
    EXPECT_GT(script_count, 0u);
    EXPECT_EQ(bundle.script_hashes().size(), script_count);
    EXPECT_FALSE(bridge_script().empty());
}

}  // namespace
