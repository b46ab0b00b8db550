/*
 * Decides whether the process gets a window, going from cheap checks to costly ones: the headless
 * flag, the display variables, loading the module, then opening the display through the module's
 * table. Failing at one step returns null without trying the next.
 */
#include "shell/window/display.hpp"

#include "core/log.hpp"
#include "platform/loadable_module.hpp"

#include <cstdio>
#include <cstdlib>

namespace kelvarin::shell::window {

namespace {

constexpr auto kLogTarget = "kelvarin_lib::shell::window";

Result<const WindowModule*> load_window_module(std::span<const unsigned char> image)
{
    auto module = TRY(platform::LoadableModule::load("kelvarin-window", image));
    auto entry = reinterpret_cast<WindowModuleEntry>(TRY(module.symbol(kWindowModuleEntry)));
    // The module compares build tags itself and answers null on a mismatch, so a table laid out by
    // another build is never used.
    const WindowModule* table = entry(kWindowModuleBuildTag);
    if (!table)
        return AppError::other("窗口模块与本程序不是同一次构建");
    return table;
}

}  // namespace

const WindowModule* open_display(bool headless, std::span<const unsigned char> module_image)
{
    if (headless)
        return nullptr;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as unset.
    if ((!x11 || !*x11) && (!wayland || !*wayland))
        return nullptr;
    auto module = load_window_module(module_image);
    if (module.is_error()) {
        // Logging to a file starts later; the terminal that started the program sees why no
        // window opens.
        auto reason = module.error().message();
        std::fprintf(stderr, "Kelvarin: 窗口模块无法加载，以无窗口模式运行: %s\n", reason.c_str());
        core::log_target(kLogTarget)->warn("窗口模块无法加载，以无窗口模式运行: {}", reason);
        return nullptr;
    }
    if (!(*module)->open_display(core::log_target(kLogTarget)))
        return nullptr;
    return *module;
}

}  // namespace kelvarin::shell::window
