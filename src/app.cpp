#include "app.hpp"

#include "commands/registry/registry.hpp"
#include "core/app_paths.hpp"
#include "core/deadline_call.hpp"
#include "core/log.hpp"
#include "platform/descriptor_limit.hpp"
#include "platform/free_memory.hpp"
#include "setup_hook.hpp"
#include "start_refusal_texts.hpp"
#include "shell/app_context.hpp"
#include "shell/application.hpp"
#include "shell/bridge/bridge_server.hpp"
#include "shell/updater/executable_install.hpp"
#include "shell/launch_address.hpp"
#include "shell/main_loop.hpp"
#include "shell/plugins/plugin_commands.hpp"
#include "shell/private_data_directory.hpp"
#include "shell/single_instance.hpp"
#include "shell/window/desktop_window.hpp"
#include "shell/window/display.hpp"
#include "store/catalogue/db.hpp"
#include "store/catalogue/sqlite.hpp"
#include "store/legacy/legacy_instance_socket.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <future>
#include <memory>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace kelvarin {

namespace {

constexpr int kStartFailureStatus = 1;
constexpr auto kHandoverPatience = std::chrono::seconds(5);

[[noreturn]] void end_process(int status)
{
    // Other services' threads may still run; the process ends without unwinding under them,
    // as any crash could, and everything durable was written to be safe against that.
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

[[noreturn]] void fail_window(std::string_view message)
{
    std::fprintf(stderr, "Failed to setup app: %.*s\n", static_cast<int>(message.size()), message.data());
    end_process(kStartFailureStatus);
}

[[noreturn]] void fail_setup(std::string_view message)
{
    std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %.*s\n",
                 static_cast<int>(message.size()), message.data());
    end_process(kStartFailureStatus);
}

bool wants_headless(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--headless")
            return true;
    }
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && value[0] != '\0';
    };
    return !set("DISPLAY") && !set("WAYLAND_DISPLAY");
}

// Leaves the whole catalogue in kelvarin.db: the process ends without closing its connection,
// which would otherwise leave the latest writes only in the write-ahead log. The lock is kept until
// the process ends, so nothing still running writes after the checkpoint.
std::optional<store::Db::Lock> settle_catalogue(const shell::Application& app, spdlog::logger& log)
{
    auto db = app.state<store::Db>();
    if (!db)
        return std::nullopt;
    auto connection = db->lock();
    if (connection.is_error()) {
        log.warn("the catalogue could not be checkpointed: {}", connection.error().message());
        return std::nullopt;
    }
    if (auto settled = store::checkpoint_catalogue(**connection); settled.is_error())
        log.warn("the catalogue could not be checkpointed: {}", settled.error().message());
    return connection.release_value();
}

}  // namespace

int run(int argc, char** argv, std::span<const unsigned char> window_module_image)
{
    // Before the first thread: each would otherwise keep an arena of its own.
    platform::bound_heap_arenas();
    // A transfer into a deep tree takes larger batches where it may hold more folders open.
    platform::raise_descriptor_limit();
    // A peer that goes away mid-answer must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    // Still one thread: nothing has used SQLite yet.
    store::configure_sqlite_for_process();

    auto context = shell::build_context_on_large_stack(shell::build_app_context);
    // Answered before anything else starts: an installed update is tried this way while the
    // program it replaced is still kept for a way back.
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::printf("%s\n", context.config.version.c_str());
        return 0;
    }
    const auto identifier = context.config.identifier;
    const bool headless_wanted = wants_headless(argc, argv);

    auto data_directory = core::app_data_directory(identifier);
    if (data_directory.is_error())
        fail_setup(data_directory.error().message());
    if (auto made = shell::make_data_directory_private(*data_directory); made.is_error())
        fail_setup(made.error().message());

    // Plugins, in the order they are initialised.
    // 1. Single instance: a later launch hands over to the running program and ends here.
    auto busy_notice = [&data_directory](pid_t pid, std::string_view reason) {
        std::printf("%s\n", busy_holder_notice(pid, reason, shell::SingleInstance::patience(),
                                               launch_language(*data_directory))
                                .c_str());
        std::fflush(stdout);
    };
    auto instance = shell::SingleInstance::acquire(
        *data_directory, shell::single_instance_socket_directory(*data_directory, identifier), identifier, busy_notice);
    if (instance.is_error())
        fail_setup(instance.error().message());
    if (instance->handed_over) {
        if (!instance->handed_over->empty())
            std::printf("Kelvarin is already running: open %s\n", instance->handed_over->c_str());
        end_process(0);
    }
    if (instance->unanswered) {
        auto told = unanswered_holder_text(*instance->unanswered, launch_language(*data_directory));
        std::fprintf(stderr, "%s: %s\n", told.title.c_str(), told.text.c_str());
        end_process(kStartRefusedStatus);
    }

    // With a display the program shows its window; without one, or when asked not to, the same
    // program runs headless and prints its address.
    const shell::window::WindowModule* window_module = shell::window::open_display(headless_wanted, window_module_image);
    const bool headless = window_module == nullptr;

    shell::MainLoop loop;
    // 2. Window state (the window reads and writes it), 3. opener, 4. dialogs, 6. key-value
    // store: held by the application. 5. notifications and 7. the updater (with the public key
    // of the configuration) are served by their own commands.
    shell::Application app(std::move(context), *data_directory, loop);
    // 8. Logging: standard output and a rotating file in the data directory's logs folder.
    if (auto logged = core::init_logging({*data_directory / "logs", "Kelvarin.log"}); logged.is_error())
        std::fprintf(stderr, "logging to a file is unavailable: %s\n", logged.error().message().c_str());
    auto log = core::log_target("kelvarin_lib");

    commands::CommandRegistry registry(app, commands::command_table());
    commands::register_command_bodies(registry);
    shell::PluginCommands plugins(app);
    shell::BridgeServer bridge(app, registry, plugins);

    // A signal comes from a terminal or a service manager, which the page's close dialog does not
    // reach: a quit the running work keeps off says so where it was asked.
    loop.on_exit_signal([&app, headless] {
        app.request_exit(std::nullopt, [&app, headless] {
            std::printf("%s\n", quit_refused_notice(launch_language(app.data_directory()), !headless).c_str());
            std::fflush(stdout);
        });
    });

    // The loop is ready: open the window, finish start-up, then start answering the page.
    std::shared_ptr<shell::window::DesktopWindow> window;
    loop.invoke([&] {
        if (!headless) {
            auto opened = shell::window::open_desktop_window(app, *window_module);
            if (opened.is_error())
                fail_window(opened.error().message());
            window = opened.release_value();
        }
        auto setup = run_setup_hook(app);
        if (setup.is_error())
            fail_setup(setup.error().message());
        shell::tighten_data_files(app.data_directory());
        // Refused: the refusal is on screen and ends the program; nothing may answer the page.
        if (*setup == SetupOutcome::Refused)
            return;
        auto preferred = shell::read_bridge_port(app.data_directory());
        if (auto started = bridge.start(preferred); started.is_error())
            fail_setup(started.error().message());
        if (bridge.preferred_port_taken()) {
            // The page's stored preferences belong to the origin of the kept port.
            auto taken = fmt::format("the kept port {} is taken; the bridge listens on 127.0.0.1:{} instead, and the "
                                     "page starts without the preferences it stored there",
                                     *preferred, bridge.port());
            log->warn("{}", taken);
            std::printf("Kelvarin: %s\n", taken.c_str());
        }
        if (bridge.port() != preferred) {
            if (auto kept = shell::write_bridge_port(app.data_directory(), bridge.port()); kept.is_error())
                log->warn("the bridge port could not be kept: {}", kept.error().message());
        }
        app.set_launch_address_source([&bridge] { return bridge.new_launch_address(); });

        auto handover = [&app, headless]() -> std::optional<std::string> {
            // Runs on the main thread: the window is shown and focused, or, without one, the
            // second launch prints a fresh address. A program on its way out hands over nothing:
            // the launch waits for it to end instead.
            if (app.quitting())
                return std::nullopt;
            auto answer = std::make_shared<std::promise<std::string>>();
            auto reply = answer->get_future();
            app.run_on_main_thread([&app, headless, answer] {
                if (auto window = app.main_window()) {
                    window->show();
                    window->focus();
                }
                std::string address;
                if (headless) {
                    address = app.new_launch_address().value_or("");
                    if (!address.empty())
                        (void)shell::announce_launch_address(app.data_directory(), address);
                }
                answer->set_value(address);
            });
            // A loop that ends meanwhile never runs the job: the wait ends with the quitting.
            constexpr auto kSlice = std::chrono::milliseconds(100);
            for (auto waited = kSlice; reply.wait_for(kSlice) != std::future_status::ready; waited += kSlice) {
                if (app.quitting() || waited >= kHandoverPatience)
                    return std::nullopt;
            }
            try {
                return reply.get();
            } catch (const std::future_error&) {
                return std::nullopt;
            }
        };
        // Told in the user's language by this program: the launch that hears it reads the same
        // stored language.
        auto busy = [&app] {
            return busy_reason_text(app.quitting(), core::stuck_storage(), launch_language(app.data_directory()));
        };
        if (auto served = instance->instance->serve(handover, busy); served.is_error())
            log->error("later launches cannot hand over: {}", served.error().message());

        if (window) {
            window->load_url(bridge.new_launch_address());
#ifdef KELVARIN_TEST_HOOKS
            // Tests of the windowed program open a session of their own beside the window's.
            (void)shell::announce_launch_address(app.data_directory(), bridge.new_launch_address());
#endif
        } else if (auto announced = shell::announce_launch_address(app.data_directory(), bridge.new_launch_address());
                   announced.is_error()) {
            log->error("the launch address could not be written: {}", announced.error().message());
        }
        log->info("Kelvarin {} started; the bridge listens on 127.0.0.1:{}", app.config().version, bridge.port());
    });

    int status = loop.run();
    log->info("exiting with status {}", status);
    app.mark_quitting();
    // Before anything is waited for: a call stuck on a disk that stopped answering may keep this
    // process alive until the disk answers, and a later start must find the way free by then. The
    // earlier build's socket goes first: a start that takes the lock next must not find it.
    if (auto earlier_build_socket = app.state<store::legacy::LegacyInstanceSocketGuard>())
        earlier_build_socket->release();
    instance->instance.reset();
    if (window)
        window->keep_frame();
    // A call stuck on a share that stopped answering may still hold a bridge thread or the
    // catalogue's lock. Quitting waits for neither past the storage deadline: every committed
    // write is already durable in the write-ahead log, so only the checkpoint is given up. The
    // settled catalogue's lock is kept until the process ends, so nothing writes after it.
    auto catalogue = std::make_shared<std::optional<store::Db::Lock>>();
    bool settled = core::run_with_deadline("quit", core::kStorageDeadline, [&bridge, &app, log, catalogue] {
        bridge.stop();
        if (auto lock = settle_catalogue(app, *log))
            catalogue->emplace(std::move(*lock));
    });
    if (!settled)
        log->warn("quitting without waiting for a call that has not returned");
    // After an installed update the new program takes this process's place; the single-instance
    // socket and the bridge are gone by now, so it starts as the first instance.
    if (auto restart = app.restart_executable()) {
        log->info("restarting as {}", restart->string());
        spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
        auto failed = shell::exec_restart(*restart, argv);
        log->error("the program could not restart: {}", failed.message());
    }
    end_process(status);
}

}  // namespace kelvarin
