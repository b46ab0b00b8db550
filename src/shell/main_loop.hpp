#pragma once
// The main thread's event loop (GLib's default context, which the window toolkit shares). Work
// that must run on the main thread (synchronous commands, window requests, exit requests) is
// queued here from any thread and runs in submission order.

#include <functional>
#include <glib.h>
#include <memory>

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
    // Queues `job` to run on the main thread; thread-safe. Jobs still queued when this loop is
    // destroyed never run.
    void invoke(std::function<void()> job);
    // Calls `handler` on the main thread for each SIGINT and SIGTERM.
    void on_exit_signal(std::function<void()> handler);

    bool on_main_thread() const;

private:
    GMainLoop* loop_;
    // Queued jobs hold a weak reference: the default context outlives this loop, and a job that
    // ran after it (and what the job refers to) was gone would run on freed memory.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    int exit_code_ = 0;
    std::function<void()> signal_handler_;
};

}  // namespace kelvarin::shell
