/*
 * Wraps a GLib main loop on the default context. Work from any thread goes through invoke, which
 * queues it as a GLib source that run then executes; quit takes the same route.
 */
#include "shell/main_loop.hpp"

#include <csignal>
#include <glib-unix.h>
#include <memory>

namespace kelvarin::shell {

namespace {

gboolean run_job(gpointer data)
{
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void delete_job(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

MainLoop::MainLoop() : loop_(g_main_loop_new(nullptr, FALSE)) {}

MainLoop::~MainLoop() { g_main_loop_unref(loop_); }

int MainLoop::run()
{
    g_main_loop_run(loop_);
    return exit_code_;
}

void MainLoop::quit(int code)
{
    // Queued rather than called directly, since g_main_loop_run marks the loop as running when it
    // starts and would override an earlier quit.
    invoke([this, code] {
        exit_code_ = code;
        g_main_loop_quit(loop_);
    });
}

void MainLoop::invoke(std::function<void()> job)
{
    auto guarded = [alive = std::weak_ptr<bool>(alive_), job = std::move(job)] {
        if (alive.lock())
            job();
    };
    // Equal priority keeps submission order; delete_job frees the function once GLib drops the
    // source.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new std::function<void()>(std::move(guarded)), delete_job);
}

void MainLoop::on_exit_signal(std::function<void()> handler)
{
    signal_handler_ = std::move(handler);
    auto call = [](gpointer self) -> gboolean {
        static_cast<MainLoop*>(self)->signal_handler_();
        return G_SOURCE_CONTINUE;
    };
    g_unix_signal_add(SIGINT, call, this);
    g_unix_signal_add(SIGTERM, call, this);
}

bool MainLoop::on_main_thread() const { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace kelvarin::shell
