#pragma once
// The policy that every served page carries. The page comes over plain HTTP from a loopback
// port, where any other local program could also answer; the policy keeps the page to its own
// origin and lets only the bundle's own scripts run (no inline script, no eval).

#include "shell/bridge/assets.hpp"

#include <string>
#include <string_view>

namespace kelvarin::shell {

// The policy for the page `page_key` of `bundle`.
std::string content_security_policy(const AssetBundle& bundle, std::string_view page_key);

}  // namespace kelvarin::shell
