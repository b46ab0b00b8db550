#pragma once
// The application handle: what commands, hooks and services reach the shell through: the
// configuration, the data directory, the managed state, events to the page, the main window,
// the plugins, the executors and exit requests. One exists per process; it is handed out by
// reference and outlives every command.

#include "shell/app_context.hpp"
#include "shell/close_guard.hpp"
#include "shell/event_bus.hpp"
#include "shell/plugins/key_value_store.hpp"
#include "shell/managed_state.hpp"
#include "shell/thread_pool.hpp"
#include "shell/window/window_state.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>
#include <optional>
#include <string_view>

namespace kelvarin::shell {

class DialogProvider;
class MainLoop;
class MainWindow;
class Opener;

class Application {
public:
    Application(AppContext context, std::filesystem::path data_directory, MainLoop& loop);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    const AppConfig& config() const { return context_.config; }
    const AssetBundle& assets() const { return *context_.assets; }
    // The per-user data directory of the identifier (created by the setup hook).
    const std::filesystem::path& data_directory() const { return data_directory_; }

    // Managed state: one value per type, registered by the setup hook.
    ManagedState& managed() { return managed_; }
    template <typename T>
    std::shared_ptr<T> state() const { return managed_.get<T>(); }

    // Sends `event` with `payload` to the page; any thread.
    void emit(std::string_view event, const core::OrderedJson& payload) { events_->emit(event, payload); }
    EventBus& events() { return *events_; }
    // Sends events to the page from work on a thread nobody joins, which may still run when the
    // application has ended (a start-up look at a destination that waits out its deadline): what
    // it sends then reaches no page, and nothing it touches is gone.
    EventSender unjoined_sender() const;

    CloseGuard& close_guard() { return close_guard_; }
    // Asks to end the program. With a code (the program's own decision) the loop ends with it;
    // without one (a signal, the last window closing) the close guard decides first and the
    // program keeps running while work is active; `when_kept` then runs on the main thread, for an
    // asker the page's dialog does not reach (a signal from a terminal). Any thread.
    void request_exit(std::optional<int> code, std::function<void()> when_kept = {});
    // From the moment the program decided to end (`confirm_close`, an exit with a code): a later
    // launch is told to wait for it instead of being handed over to a program on its way out.
    void mark_quitting() { quitting_.store(true); }
    bool quitting() const { return quitting_.load(); }
    // Ends the program as an exit with status 0 and has it start again from `executable` (the
    // program an update just installed) with the same arguments. Any thread.
    void request_restart(std::filesystem::path executable);
    // The executable to start in the program's place once its loop has ended, when a restart was
    // asked for.
    std::optional<std::filesystem::path> restart_executable() const;

    // Runs `job` on the main thread, after what is already queued there. Any thread.
    void run_on_main_thread(std::function<void()> job);
    // Runs `body` on a thread of its own for the life of the application: when the application
    // ends, the token asks the body to return and the application waits for it, so no loop ever
    // works on state that is gone. Throws std::system_error when no thread can be made.
    void spawn_background(std::function<void(std::stop_token)> body);
    ThreadPool& async_pool() { return async_pool_; }
    ThreadPool& blocking_pool() { return blocking_pool_; }
    // The lane of the commands that look at a user's folder, card or share (see
    // `commands::runs_on_volume_lane`).
    ThreadPool& volume_pool() { return volume_pool_; }

    // The native window; null without a display.
    void set_main_window(std::shared_ptr<MainWindow> window);
    std::shared_ptr<MainWindow> main_window() const;

    // Plugins. The window replaces the headless dialog provider with its native one; tests
    // replace the opener with a recording one.
    void set_dialog_provider(std::shared_ptr<DialogProvider> provider);
    std::shared_ptr<DialogProvider> dialogs() const;
    void set_opener(std::shared_ptr<Opener> opener);
    std::shared_ptr<Opener> opener() const;
    StoreRegistry& stores() { return stores_; }
    WindowStateFile& window_state() { return window_state_; }

    // A fresh single-use launch address of the bridge; set by the bridge once it listens.
    void set_launch_address_source(std::function<std::string()> source);
    std::optional<std::string> new_launch_address() const;

private:
    AppContext context_;
    std::filesystem::path data_directory_;
    MainLoop& loop_;
    ManagedState managed_;
    std::shared_ptr<EventBus> events_;
    CloseGuard close_guard_;
    StoreRegistry stores_;
    WindowStateFile window_state_;

    mutable std::mutex plugins_mutex_;
    std::shared_ptr<MainWindow> main_window_;
    std::shared_ptr<DialogProvider> dialogs_;
    std::shared_ptr<Opener> opener_;
    std::function<std::string()> launch_address_source_;
    std::optional<std::filesystem::path> restart_executable_;
    std::atomic<bool> quitting_{false};

    // Declared last: destroyed first, so queued jobs finish while everything above still lives.
    ThreadPool blocking_pool_;
    ThreadPool volume_pool_;
    ThreadPool async_pool_;
    std::mutex background_mutex_;
    std::vector<std::jthread> background_;   // stopped and joined before the pools
};

}  // namespace kelvarin::shell
