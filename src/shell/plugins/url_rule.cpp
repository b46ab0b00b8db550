/*
 * Decides whether an address is one given page with any query. Both addresses are cut into host,
 * path and query; the hosts must be equal, and the given path must equal the page's once its dot
 * segments are resolved. An address that cannot be cut this way is refused.
 */
#include "shell/plugins/url_rule.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace kelvarin::shell {

namespace {

constexpr std::string_view kScheme = "https://";

struct Parts {
    std::string_view host;
    std::string_view path;
    std::string_view rest;   // "" or "?<query>"
};

std::optional<Parts> split(std::string_view url)
{
    if (!url.starts_with(kScheme))
        return std::nullopt;
    url.remove_prefix(kScheme.size());
    auto path_start = url.find('/');
    if (path_start == std::string_view::npos)
        return std::nullopt;
    Parts parts{url.substr(0, path_start), {}, {}};
    url.remove_prefix(path_start);
    auto query = url.find('?');
    parts.path = url.substr(0, query);
    parts.rest = query == std::string_view::npos ? std::string_view() : url.substr(query);
    return parts;
}

// A segment browsers read as "." or "..", also when its dots are percent-encoded.
int dots_in(std::string_view segment)
{
    std::string plain;
    for (std::size_t i = 0; i < segment.size(); ++i) {
        if (segment.substr(i, 3) == "%2e" || segment.substr(i, 3) == "%2E") {
            plain += '.';
            i += 2;
        } else {
            plain += segment[i];
        }
    }
    return plain == "." ? 1 : plain == ".." ? 2 : 0;
}

// The path with its dot segments removed, as a browser resolves it before sending.
std::string without_dot_segments(std::string_view path)
{
    std::vector<std::string_view> kept;
    path.remove_prefix(1);   // the leading '/'
    for (;;) {
        auto end = path.find('/');
        auto segment = path.substr(0, end);
        bool last = end == std::string_view::npos;
        switch (dots_in(segment)) {
        case 1:
            // A dot segment at the end leaves a trailing slash: "/a/." and "/a/b/.." both give
            // "/a/".
            if (last)
                kept.emplace_back();
            break;
        case 2:
            // A ".." with nothing left to remove is dropped: "/../a" gives "/a".
            if (!kept.empty())
                kept.pop_back();
            if (last)
                kept.emplace_back();
            break;
        default:
            kept.push_back(segment);
        }
        if (last)
            break;
        path.remove_prefix(end + 1);
    }
    std::string resolved;
    for (auto segment : kept) {
        resolved += '/';
        resolved += segment;
    }
    return resolved.empty() ? "/" : resolved;
}

}  // namespace

bool url_is_page_with_query(std::string_view url, std::string_view page)
{
    // Browsers read '\' as '/' and drop tabs and line breaks, so they could resolve such an
    // address differently from the code below.
    if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f || c == '\\' || c == '#'; }))
        return false;
    auto wanted = split(page);
    auto given = split(url);
    if (!wanted || !given || given->host != wanted->host)
        return false;
    // Only the given path is resolved, so a page written with dot segments matches nothing.
    return without_dot_segments(given->path) == wanted->path;
}

}  // namespace kelvarin::shell
