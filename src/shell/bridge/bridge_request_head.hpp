#pragma once
// The head of an HTTP request as the bridge's front reader receives it, parsed before anything
// else of the request is kept: at most kMaxHeadBytes and kMaxHeaderCount header lines, lines
// ended by CRLF, no folded lines. A head that does not fit is refused (431) without being
// buffered further, whoever sent it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvarin::shell {

inline constexpr std::size_t kMaxHeadBytes = 16 * 1024;
inline constexpr std::size_t kMaxHeaderCount = 100;

struct RequestHead {
    std::string method;
    std::string target;    // as sent: path and query
    std::string path;      // percent-decoded, without the query (what routing matches)
    std::string query;     // as sent, without the '?'
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t size = 0;  // bytes of the head, the blank line included

    // The value of the header `name` (any case), when it is sent exactly once.
    std::optional<std::string_view> single(std::string_view name) const;
    std::size_t count(std::string_view name) const;
    // The decoded value of `name` in the query, when it is given exactly once.
    std::optional<std::string> query_value(std::string_view name) const;
};

enum class HeadStatus {
    Incomplete,   // no blank line yet, and still within the bounds
    Complete,
    TooLarge,     // over kMaxHeadBytes or kMaxHeaderCount: 431
    Malformed,    // 400
};

struct ParsedHead {
    HeadStatus status = HeadStatus::Incomplete;
    RequestHead head;
};

// Parses the head at the start of `received` (which may hold more: the body, a next request).
ParsedHead parse_request_head(std::string_view received);

}  // namespace kelvarin::shell
