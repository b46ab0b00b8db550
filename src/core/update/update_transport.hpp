#pragma once
// The HTTP client of the updater: every update request (release manifests and packages) goes
// through here, over HTTPS only, redirects included.

#include "result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::core {

struct UpdateClientSettings {
    std::optional<std::chrono::seconds> connect_timeout;
    // The longest wait for the next data of a response; a download has no total limit, but a
    // stalled one must not hang for ever.
    std::optional<std::chrono::seconds> read_timeout;
    // A limit on the whole request, when set (manifest requests are short).
    std::optional<std::chrono::seconds> request_timeout;
#ifdef KELVARIN_TEST_HOOKS
    // Test seam: a CA certificate file trusted in place of the system's, so that tests can serve
    // updates over HTTPS from a local server with a self-signed certificate.
    std::optional<std::filesystem::path> ca_file;
#endif
};

// The settings of every update request: a 15-second connection timeout and a 30-second read
// timeout; nothing else is changed.
UpdateClientSettings configure_update_client(UpdateClientSettings builder);

// Called for every chunk of a response body as it arrives: its length, and the content length
// the response announced (none when it announced none).
using ChunkObserver = std::function<void(std::size_t chunk_bytes, std::optional<std::uint64_t> content_length)>;

// GETs `url` over HTTPS and answers the body. A status that is not a success, a transport error,
// a broken body or a body longer than `max_bytes` fails with a readable text.
Result<std::string> https_get(std::string_view url, const UpdateClientSettings& settings,
                              const ChunkObserver& on_chunk = {},
                              std::uint64_t max_bytes = UINT64_MAX);

// GETs `url` over HTTPS and writes the body to `fd` as it arrives, never holding it in memory.
// A body that is announced or turns out longer than `max_bytes`, or longer than the length the
// response announced, is refused as soon as that is known. Answers the number of bytes written.
Result<std::uint64_t> https_download(std::string_view url, const UpdateClientSettings& settings, int fd,
                                     const ChunkObserver& on_chunk, std::uint64_t max_bytes);

struct ParsedUrl {
    std::string scheme;   // lower case
    std::string text;     // the URL in its normalised form
};

// Parses an absolute URL; fails with a readable text when it is not one.
Result<ParsedUrl> parse_url(std::string_view text);

}  // namespace kelvarin::core
