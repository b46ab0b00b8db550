#pragma once
// A scope entry that ends in "*" ("https://github.com/kelvarin/kelvarin/issues/new*") allows that
// page with any query, and nothing else: the address is parsed, not compared as a prefix, so
// "…/issues/new/../../../other", "…/issues/newer", "https://github.com.evil.example/…", a
// user name, a port, a fragment or a space or control character do not pass.

#include <string_view>

namespace kelvarin::shell {

// `page` is the entry without its "*": "https://<host><path>".
bool url_is_page_with_query(std::string_view url, std::string_view page);

}  // namespace kelvarin::shell
