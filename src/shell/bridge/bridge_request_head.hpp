#pragma once
// The head of an HTTP request as the bridge's front reader receives it, scanned as it arrives
// (each byte looked at once, however a client spreads it over reads) and parsed once it is whole,
// before anything else of the request is kept. Lines end with CRLF and are not folded; a head
// that does not fit the bounds below is refused, without being buffered further, whoever sent it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvarin::shell {

// The head without its Cookie line, the blank line included.
inline constexpr std::size_t kMaxHeadBytes = 16 * 1024;
inline constexpr std::size_t kMaxHeaderCount = 100;
// The request line and every header line but Cookie, CRLF included: what the router's own parse
// of the request reads (it cannot read a longer line).
inline constexpr std::size_t kMaxLineBytes = 8 * 1024;
// Browsers send every cookie set for 127.0.0.1, by whatever local web tool set it, to every port
// of it; the page sends what its browser holds, up to that browser's own limits: 180 cookies of
// 4096 bytes each, with their separators.
inline constexpr std::size_t kMaxCookieBytes = 180 * (4096 + 2) + 16;

struct RequestHead {
    std::string method;
    std::string target;    // as sent: path and query
    std::string path;      // percent-decoded, without the query (what routing matches)
    std::string query;     // as sent, without the '?'
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t size = 0;  // bytes of the head, the blank line included
    // Lines (CRLF included) cut from what is handed on, by where they lie in the head, in order:
    // - the Cookie line: admission reads it, and no later parse may depend on its size;
    // - every Accept-Encoding line: the router would otherwise compress each answer whole, at
    //   brotli's slowest setting for a browser's page, holding the answer twice and spending
    //   seconds of CPU per megabyte, to save nothing on a loopback connection.
    std::vector<std::pair<std::size_t, std::size_t>> cut_lines;

    // The value of the header `name` (any case), when it is sent exactly once.
    std::optional<std::string_view> single(std::string_view name) const;
    std::size_t count(std::string_view name) const;
    // The decoded value of `name` in the query, when it is given exactly once.
    std::optional<std::string> query_value(std::string_view name) const;
};

enum class HeadStatus {
    Incomplete,   // no blank line yet, and still within the bounds
    Complete,
    TooLarge,     // over kMaxHeadBytes, kMaxHeaderCount, kMaxCookieBytes, or a header line over kMaxLineBytes: 431
    TooLongTarget,   // a request line over kMaxLineBytes: 414
    Malformed,    // 400
};

// What is known of a head while it arrives.
class HeadScan {
public:
    // Looks at what arrived since the last call; `received` only grows between calls (it may hold
    // more than the head: the body, a next request).
    HeadStatus advance(std::string_view received);
    // The head's size, blank line included, once advance() answered Complete.
    std::size_t size() const { return size_; }

private:
    HeadStatus check_line(std::string_view line, bool complete);

    std::size_t scanned_ = 0;
    std::size_t line_start_ = 0;
    std::size_t lines_ = 0;
    std::size_t head_bytes_ = 0;     // complete lines but Cookie lines
    std::size_t cookie_bytes_ = 0;   // complete Cookie lines
    std::size_t size_ = 0;
};

struct ParsedHead {
    HeadStatus status = HeadStatus::Incomplete;
    RequestHead head;
};

// Parses a whole head, as HeadScan found it: `head` ends with its blank line.
ParsedHead parse_request_head(std::string_view head);

}  // namespace kelvarin::shell
