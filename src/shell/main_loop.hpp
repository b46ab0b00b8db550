#pragma once
// The main thread's event loop (GLib's default context, which the window toolkit shares). Work
// that must run on the main thread (synchronous commands, window requests, exit requests) is
// queued here from any thread and runs in submission order.

#include <functional>
#include <glib.h>

namespace kelvarin::shell {

class MainLoop {
public:
    MainLoop();
    ~MainLoop();
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    // Runs until `quit`; answers the code given to it. Call on the main thread.
    int run();
    // Ends `run` with `code`; thread-safe.
    void quit(int code);
    // Queues `job` to run on the main thread; thread-safe.
    void invoke(std::function<void()> job);
    // Calls `handler` on the main thread for each SIGINT and SIGTERM.
    void on_exit_signal(std::function<void()> handler);

    bool on_main_thread() const;

private:
    GMainLoop* loop_;
    int exit_code_ = 0;
    std::function<void()> signal_handler_;
};

}  // namespace kelvarin::shell
