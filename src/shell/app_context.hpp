#pragma once
// What the shell is built from: the application configuration and the embedded front end.

#include "shell/app_config.hpp"
#include "shell/bridge/assets.hpp"

#include <functional>

namespace kelvarin::shell {

struct AppContext {
    AppConfig config;
    const AssetBundle* assets = nullptr;
};

// The context of this program.
AppContext build_app_context();

// Runs `builder` on its own thread with an 8 MiB stack and waits for it, so a deep builder
// never runs on the main thread's stack. When the thread cannot be made, or `builder` ends
// abnormally (throws), the process writes one line to standard error and exits with 101.
AppContext build_context_on_large_stack(const std::function<AppContext()>& builder);

}  // namespace kelvarin::shell
