#pragma once
// Which shell and plugin commands the page of the main window may call. Plugin commands are
// named "plugin:<module>|<command>"; anything not granted here is refused before any plugin
// code runs. The program's own commands are not plugin commands and are not checked.

#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::shell {

struct Capability {
    std::string window;                          // the window label the grant applies to
    // "plugin:<module>|<command>", or "plugin:<module>|*" for every command of a module.
    std::vector<std::string> allowed_commands;
    // The addresses `plugin:opener|open_url` may open: exact, or, when ending in "*", that page
    // with any query (see url_is_page_with_query).
    std::vector<std::string> open_url_scope;

    bool allows(std::string_view window_label, std::string_view command) const;
    bool url_in_scope(std::string_view url) const;
};

// The shell's refusal of a plugin command the capability does not grant.
std::string not_allowed_text(std::string_view command);

}  // namespace kelvarin::shell
