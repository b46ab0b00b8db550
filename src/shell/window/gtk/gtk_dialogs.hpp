#pragma once
// The page's file and message dialogs with a display: the desktop's file chooser and GTK
// message dialogs, modal to the main window. Called from worker threads: each call shows its
// dialog on the main thread and waits there for the user's answer.

#include "shell/plugins/dialog_provider.hpp"
#include "shell/window/window_module.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

typedef struct _GtkWindow GtkWindow;

namespace kelvarin::shell::window {

class GtkDialogs final : public DialogProvider {
public:
    // `run_on_main_thread` queues a job on the main loop; `parent` answers the window the
    // dialogs belong to (null once it is gone), asked on the main thread.
    GtkDialogs(MainThreadRunner run_on_main_thread, std::function<GtkWindow*()> parent);

    Result<std::vector<std::string>> open(const OpenDialogOptions& options) override;
    Result<std::optional<std::string>> save(const SaveDialogOptions& options) override;
    Result<void> message(const MessageDialogOptions& options) override;

private:
    MainThreadRunner run_on_main_thread_;
    std::function<GtkWindow*()> parent_;
};

// The file-chooser pattern for one extension of a filter, matching it in any letter case
// ("mov" → "*.[mM][oO][vV]"), since cards write upper-case names and computers lower-case ones.
std::string extension_pattern(std::string_view extension);

}  // namespace kelvarin::shell::window
