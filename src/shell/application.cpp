#include "shell/application.hpp"

#include "shell/plugins/dialog_provider.hpp"
#include "shell/main_loop.hpp"
#include "shell/window/main_window.hpp"
#include "shell/plugins/opener.hpp"

#include <algorithm>
#include <thread>

namespace kelvarin::shell {

namespace {

std::size_t async_threads() { return std::max(4u, std::thread::hardware_concurrency()); }
// Blocking work waits on disks and child processes, not on the processor; a copy preflight
// and several listings may wait at once.
constexpr std::size_t kBlockingThreads = 64;
// Calls on a share that stopped answering wait out their storage deadline each, and at most one
// thread per mount is inside the share itself; a page that keeps asking holds a waiting thread per
// call for those seconds. The ceiling leaves room for every healthy disk's commands meanwhile.
constexpr std::size_t kVolumeThreads = 256;

}  // namespace

Application::Application(AppContext context, std::filesystem::path data_directory, MainLoop& loop)
    : context_(std::move(context)), data_directory_(std::move(data_directory)), loop_(loop),
      events_(std::make_shared<EventBus>()), close_guard_(*events_), stores_(data_directory_), window_state_(data_directory_),
      dialogs_(std::make_shared<HeadlessDialogs>()), opener_(std::make_shared<SystemOpener>()),
      blocking_pool_("kelvarin-blocking", kBlockingThreads),
      volume_pool_("kelvarin-volume", kVolumeThreads), async_pool_("kelvarin-async", async_threads())
{
}

Application::~Application() = default;

EventSender Application::unjoined_sender() const
{
    return [events = events_](std::string_view event, const core::OrderedJson& payload) { events->emit(event, payload); };
}

void Application::spawn_background(std::function<void(std::stop_token)> body)
{
    std::lock_guard lock(background_mutex_);
    background_.emplace_back(std::move(body));
}

void Application::request_exit(std::optional<int> code, std::function<void()> when_kept)
{
    if (code)
        mark_quitting();
    loop_.invoke([this, code, when_kept = std::move(when_kept)] {
        if (code) {
            loop_.quit(*code);
            return;
        }
        if (!close_guard_.guard_close()) {
            mark_quitting();
            loop_.quit(0);
            return;
        }
        if (when_kept)
            when_kept();
    });
}

void Application::request_restart(std::filesystem::path executable)
{
    {
        std::lock_guard lock(plugins_mutex_);
        restart_executable_ = std::move(executable);
    }
    request_exit(0);
}

std::optional<std::filesystem::path> Application::restart_executable() const
{
    std::lock_guard lock(plugins_mutex_);
    return restart_executable_;
}

void Application::run_on_main_thread(std::function<void()> job) { loop_.invoke(std::move(job)); }

void Application::set_main_window(std::shared_ptr<MainWindow> window)
{
    std::lock_guard lock(plugins_mutex_);
    main_window_ = std::move(window);
}

std::shared_ptr<MainWindow> Application::main_window() const
{
    std::lock_guard lock(plugins_mutex_);
    return main_window_;
}

void Application::set_dialog_provider(std::shared_ptr<DialogProvider> provider)
{
    std::lock_guard lock(plugins_mutex_);
    dialogs_ = std::move(provider);
}

std::shared_ptr<DialogProvider> Application::dialogs() const
{
    std::lock_guard lock(plugins_mutex_);
    return dialogs_;
}

void Application::set_opener(std::shared_ptr<Opener> opener)
{
    std::lock_guard lock(plugins_mutex_);
    opener_ = std::move(opener);
}

std::shared_ptr<Opener> Application::opener() const
{
    std::lock_guard lock(plugins_mutex_);
    return opener_;
}

void Application::set_launch_address_source(std::function<std::string()> source)
{
    std::lock_guard lock(plugins_mutex_);
    launch_address_source_ = std::move(source);
}

std::optional<std::string> Application::new_launch_address() const
{
    std::function<std::string()> source;
    {
        std::lock_guard lock(plugins_mutex_);
        source = launch_address_source_;
    }
    if (!source)
        return std::nullopt;
    return source();
}

}  // namespace kelvarin::shell
