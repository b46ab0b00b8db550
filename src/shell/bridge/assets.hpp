#pragma once
// The front end compiled into the program: every file of the built page as one brotli stream,
// keyed by its path below the output root ("/index.html", "/assets/…"), with the SHA-256 hash
// text of every script for the page's content-security policy. Requests are answered by the
// lookup rules below; a path that names no file gets the page itself, because the interface
// routes inside the URL fragment.

#include "result.hpp"

#include <span>
#include <string>
#include <string_view>

namespace kelvarin::shell {

struct EmbeddedAsset {
    std::string_view key;       // "/index.html", "/assets/index-1a2B3c4D.js"
    std::string_view brotli;    // one complete brotli stream of the file's bytes
};

// The hashes of one page's inline scripts.
struct InlineScriptHashes {
    std::string_view page;
    std::span<const std::string_view> hashes;
};

class AssetBundle {
public:
    AssetBundle(std::span<const EmbeddedAsset> assets, std::span<const std::string_view> script_hashes,
                std::span<const InlineScriptHashes> inline_script_hashes = {})
        : assets_(assets), script_hashes_(script_hashes), inline_script_hashes_(inline_script_hashes) {}

    struct Served {
        std::string_view key;
        std::string_view content_type;
        std::string body;
    };

    // `path` is the request path, already percent-decoded. Answers the file that the lookup
    // rules choose: the name, then name + ".html", then name + "/index.html", then the page.
    const EmbeddedAsset* lookup(std::string_view path) const;
    // The chosen file, decompressed, with its content type.
    Result<Served> serve(std::string_view path) const;

    std::span<const EmbeddedAsset> assets() const { return assets_; }
    // "'sha256-<base64>'" for every script of the bundle.
    std::span<const std::string_view> script_hashes() const { return script_hashes_; }
    // The hashes of `page`'s inline scripts (none for a page without any).
    std::span<const std::string_view> inline_script_hashes(std::string_view page) const;

private:
    const EmbeddedAsset* find(std::string_view key) const;

    std::span<const EmbeddedAsset> assets_;
    std::span<const std::string_view> script_hashes_;
    std::span<const InlineScriptHashes> inline_script_hashes_;
};

// The content type of a served file, by its extension.
std::string_view content_type_for(std::string_view key);

// Decodes one complete brotli stream; anything else (truncated, trailing bytes) is refused.
Result<std::string> brotli_decompress(std::string_view compressed);

// The front end of this build and the shell's bootstrap script, generated at build time.
const AssetBundle& embedded_assets();
std::string_view bridge_script();

}  // namespace kelvarin::shell
