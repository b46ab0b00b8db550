#pragma once

#include <span>

namespace kelvarin {

// The program: starts the application and returns the process exit status when it ends. The
// window's module (a shared object) is loaded from `window_module_image` when a window is shown.
int run(int argc, char** argv, std::span<const unsigned char> window_module_image);

}  // namespace kelvarin
