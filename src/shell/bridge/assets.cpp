/*
 * Finds an embedded file for a request path and unpacks it for the answer. A request goes through
 * the lookup, whose choice is decompressed afresh on each call and labelled by the extension of
 * the key found, not of the path asked for. The bundle only views its tables, so they must outlive
 * it and the keys it hands out.
 */
#include "shell/bridge/assets.hpp"

#include <brotli/decode.h>
#include <memory>

namespace kelvarin::shell {

namespace {

constexpr std::string_view kPage = "/index.html";

}  // namespace

const EmbeddedAsset* AssetBundle::find(std::string_view key) const
{
    for (const auto& asset : assets_) {
        if (asset.key == key)
            return &asset;
    }
    return nullptr;
}

const EmbeddedAsset* AssetBundle::lookup(std::string_view path) const
{
    // The trailing slash goes first: "/" is then already empty and means the page, while "/help/"
    // becomes "help".
    if (path.ends_with('/'))
        path.remove_suffix(1);
    if (path.starts_with('/'))
        path.remove_prefix(1);
    if (path.empty())
        return find(kPage);
    std::string key = "/" + std::string(path);
    // For "help" this tries "/help", "/help.html" and "/help/index.html", and the first key
    // present wins.
    for (std::string_view suffix : {"", ".html", "/index.html"}) {
        if (auto* asset = find(key + std::string(suffix)))
            return asset;
    }
    return find(kPage);
}

Result<AssetBundle::Served> AssetBundle::serve(std::string_view path) const
{
    const auto* asset = lookup(path);
    if (!asset)
        return AppError::other("the embedded front end holds no page");
    auto body = TRY(brotli_decompress(asset->brotli));
    return Served{asset->key, content_type_for(asset->key), std::move(body)};
}

std::span<const std::string_view> AssetBundle::inline_script_hashes(std::string_view page) const
{
    for (const auto& entry : inline_script_hashes_) {
        if (entry.page == page)
            return entry.hashes;
    }
    return {};
}

std::string_view content_type_for(std::string_view key)
{
    struct Type {
        std::string_view extension;
        std::string_view content_type;
    };
    static constexpr Type kTypes[] = {
        {".html", "text/html"},   {".js", "text/javascript"}, {".css", "text/css"},
        {".svg", "image/svg+xml"}, {".png", "image/png"},      {".woff2", "font/woff2"},
        {".json", "application/json"}, {".ico", "image/x-icon"},
    };
    // The whole ending is compared, case included, so "/data.json" does not match ".js" and the
    // table's order does not matter.
    for (const auto& type : kTypes) {
        if (key.ends_with(type.extension))
            return type.content_type;
    }
    return "application/octet-stream";
}

Result<std::string> brotli_decompress(std::string_view compressed)
{
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!decoder)
        return AppError::other("brotli decoder could not be created");
    std::string output;
    auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
    std::size_t available_in = compressed.size();
    // Each round yields at most one chunk, so 40000 bytes take at least three; the input position
    // carries over between rounds.
    for (;;) {
        std::uint8_t chunk[16384];
        std::uint8_t* next_out = chunk;
        std::size_t available_out = sizeof chunk;
        auto status = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out,
                                                    &next_out, nullptr);
        // Kept before the status is looked at, since the call that finishes the stream may also
        // deliver its last bytes.
        output.append(reinterpret_cast<char*>(chunk), sizeof chunk - available_out);
        if (status == BROTLI_DECODER_RESULT_SUCCESS) {
            if (available_in != 0)
                return AppError::other("embedded asset has bytes after its brotli stream");
            return output;
        }
        // The decoder was given all the input at once, so a wish for more means the stream ends
        // early; empty input lands here too.
        if (status == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
            return AppError::other("embedded asset is a truncated brotli stream");
        if (status == BROTLI_DECODER_RESULT_ERROR)
            return AppError::other(std::string("embedded asset is not a brotli stream: ") +
                                   BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
}

}  // namespace kelvarin::shell
