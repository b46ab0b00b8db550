#include "earlier_build_guard.hpp"

#include "core/log.hpp"
#include "shell/application.hpp"
#include "shell/plugins/dialog_provider.hpp"
#include "shell/window/main_window.hpp"
#include "start_refusal_texts.hpp"
#include "store/legacy/earlier_build_process.hpp"
#include "store/legacy/earlier_identifier.hpp"
#include "store/legacy/legacy_instance_socket.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

namespace kelvarin {

namespace {

using namespace std::chrono_literals;

constexpr auto kPause = 20ms;
constexpr int kTries = 3;

template <typename Question>
bool any_of_tries(Question&& question)
{
    for (int i = 0; i < kTries; ++i) {
        if (i > 0)
            std::this_thread::sleep_for(kPause);
        if (question())
            return true;
    }
    return false;
}

EarlierBuildGuard refuse(shell::Application& app, StartRefusal refusal = StartRefusal::EarlierBuildRunning,
                         const std::filesystem::path& folder = {})
{
    exit_refusing_start(app, refusal, folder);
    return EarlierBuildGuard::Refused;
}

}  // namespace

EarlierBuildGuard guard_against_earlier_build(shell::Application& app)
{
    if (app.config().identifier != store::legacy::kCurrentIdentifier)
        return EarlierBuildGuard::Continue;
    auto log = core::log_target("kelvarin_lib");
    auto earlier = store::legacy::earlier_data_directory(app.data_directory());
    if (!earlier)
        return EarlierBuildGuard::Continue;
    auto socket = store::legacy::legacy_socket_path(*earlier);
    if (!socket) {
        // No private runtime directory and no earlier data: no earlier build of this user can
        // hold a socket anywhere we could both find.
        log->info("no runtime directory and no earlier data directory: the earlier build's socket is not claimed");
        return EarlierBuildGuard::Continue;
    }
    if (any_of_tries([&] { return store::legacy::instance_socket_responds(*socket); }))
        return refuse(app);

    auto on_launch = [&app] {
        app.run_on_main_thread([&app] {
            if (auto window = app.main_window()) {
                window->show();
                window->focus();
            }
        });
    };
    auto claim = store::legacy::claim_legacy_instance_socket(*socket, on_launch);
    if (std::holds_alternative<store::legacy::SocketOccupied>(claim))
        return refuse(app);
    if (auto* error = std::get_if<AppError>(&claim)) {
        log->error("无法建立旧版 single-instance 保护:{}", error->message());
        // No earlier build holds anything there; the user must hear what to change instead.
        if (error->os_error() == ENAMETOOLONG)
            return refuse(app, StartRefusal::RuntimeFolderTooLong, socket->parent_path());
        return refuse(app);
    }
    auto guard = std::move(std::get<std::unique_ptr<store::legacy::LegacyInstanceSocketGuard>>(claim));
    if (any_of_tries([&] { return store::legacy::legacy_instance_running(*earlier); })) {
        guard.reset();   // stops the listener and removes the socket file
        return refuse(app);
    }
    app.managed().manage(std::shared_ptr<store::legacy::LegacyInstanceSocketGuard>(std::move(guard)));
    return EarlierBuildGuard::Continue;
}

void exit_refusing_start(shell::Application& app, StartRefusal refusal, const std::filesystem::path& folder)
{
    if (auto window = app.main_window())
        window->hide();
    auto told = start_refusal_text(refusal, launch_language(app.data_directory()), folder);
    core::log_target("kelvarin_lib")->error("{}: {}", told.title, told.text);
    // Without a window the terminal is where the user reads why nothing opened.
    std::fprintf(stderr, "%s: %s\n", told.title.c_str(), told.text.c_str());
    // Dialogs block until answered, so the question is asked off the main thread; whatever the
    // answer (or no dialog at all, without a display), the program then ends.
    app.blocking_pool().submit([&app, told = std::move(told)] {
        if (auto dialogs = app.dialogs())
            (void)dialogs->message({told.text, told.title, "warning"});
        app.request_exit(kStartRefusedStatus);
    });
}

}  // namespace kelvarin
