#include "shell/bridge/content_security_policy.hpp"

namespace kelvarin::shell {

std::string content_security_policy(const AssetBundle& bundle, std::string_view page_key)
{
    std::string scripts = "script-src 'self'";
    for (auto hash : bundle.script_hashes())
        scripts.append(" ").append(hash);
    for (auto hash : bundle.inline_script_hashes(page_key))
        scripts.append(" ").append(hash);
    // Styles may be inline: the view library and the animation library set style attributes,
    // and a style cannot run code.
    return "default-src 'self'; " + scripts +
           "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:; "
           "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
           "frame-ancestors 'none'";
}

}  // namespace kelvarin::shell
