#include "commands/app/close.hpp"

#include "shell/application.hpp"

namespace kelvarin::commands {

Result<void> confirm_close(shell::Application& app)
{
    // A launch while the work is cancelled waits for this program to end, not for its window.
    app.mark_quitting();
    app.close_guard().cancel_all_work();
    // An exit with a code is the program's own decision: the close guard does not ask again.
    app.request_exit(0);
    return {};
}

Result<bool> close_blocked_pending(shell::Application& app) { return app.close_guard().refused_quit_waiting(); }

Result<void> dismiss_close_blocked(shell::Application& app)
{
    app.close_guard().dismiss_refused_quit();
    return {};
}

void register_close_commands(CommandRegistry& registry)
{
    registry.implement("confirm_close", &confirm_close);
    registry.implement("close_blocked_pending", &close_blocked_pending);
    registry.implement("dismiss_close_blocked", &dismiss_close_blocked);
}

}  // namespace kelvarin::commands
