#pragma once
// What a launch address answers once it is spent. Each address opens the page once, but the
// terminal keeps showing it and headless mode keeps it in `launch-address`, so a user who opens it
// again (a second tab, the browser restoring its tabs, the file read a second time) must learn why
// nothing opens and how to get in: no page of the program has loaded yet, so the answer is written
// here, in the language the browser asks for.

#include <string>
#include <string_view>

namespace kelvarin::shell {

// The page (HTML, no script) that says the address was used and that starting the program again
// prints a fresh one, for an Accept-Language header: in the first of the browser's choices (by
// weight, then order) that is zh-CN, zh-TW, en or ja; in zh-CN, the program's own language, when
// none is.
std::string spent_launch_page(std::string_view accept_language);

}  // namespace kelvarin::shell
