/*
 * Decides which plugin commands and addresses a Capability grants, and words the refusal. A
 * command needs the right window label and then an exact or whole-module grant; addresses are
 * checked separately against their own scope.
 */
#include "shell/plugins/capability.hpp"

#include "shell/plugins/url_rule.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace kelvarin::shell {

bool Capability::allows(std::string_view window_label, std::string_view command) const
{
    if (window_label != window)
        return false;
    auto bar = command.find('|');
    // Must come before the split below: with no bar, npos + 1 wraps to 0 and the module part would
    // be empty.
    if (!command.starts_with("plugin:") || bar == std::string_view::npos)
        return false;
    // "plugin:store|get" gives "plugin:store|*", so one entry can grant the module.
    auto module_wildcard = std::string(command.substr(0, bar + 1)) + "*";
    return std::any_of(allowed_commands.begin(), allowed_commands.end(), [&](const std::string& granted) {
        return granted == command || granted == module_wildcard;
    });
}

bool Capability::url_in_scope(std::string_view url) const
{
    // An empty scope matches no address.
    return std::any_of(open_url_scope.begin(), open_url_scope.end(), [&](const std::string& entry) {
        if (entry.ends_with('*'))
            return url_is_page_with_query(url, std::string_view(entry).substr(0, entry.size() - 1));
        return url == entry;
    });
}

std::string not_allowed_text(std::string_view command)
{
    // "plugin:window|close" → "window.close not allowed. Permissions associated with this
    // command: window:allow-close"
    auto name = command.substr(std::min(command.size(), std::string_view("plugin:").size()));
    auto bar = name.find('|');
    auto module = name.substr(0, bar);
    // Without a bar, the module is the whole name and the action stays empty.
    auto action = bar == std::string_view::npos ? std::string_view() : name.substr(bar + 1);
    std::string permission(action);
    std::replace(permission.begin(), permission.end(), '_', '-');
    return fmt::format("{}.{} not allowed. Permissions associated with this command: {}:allow-{}",
                       module, action, module, permission);
}

}  // namespace kelvarin::shell
