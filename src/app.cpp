#include "app.hpp"

#include "core/app_paths.hpp"
#include "core/log.hpp"

#include <csignal>
#include <cstdio>

namespace kelvarin {

namespace {
constexpr auto kIdentifier = "com.kelvarin.desktop";
}

int run(int, char**)
{
    // Block the exit signals before any thread starts so that only sigwait below receives them.
    sigset_t exit_signals;
    sigemptyset(&exit_signals);
    sigaddset(&exit_signals, SIGINT);
    sigaddset(&exit_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &exit_signals, nullptr);

    auto data_dir = core::app_data_directory(kIdentifier);
    if (data_dir.is_error()) {
        std::fprintf(stderr, "Failed to setup app: %s\n", data_dir.error().message().c_str());
        return 1;
    }
    if (auto logged = core::init_logging({*data_dir / "logs", "Kelvarin.log"}); logged.is_error())
        std::fprintf(stderr, "%s\n", logged.error().message().c_str());
    auto log = core::log_target("kelvarin_lib");
    log->info("Kelvarin {} started", KELVARIN_VERSION);

    int signal = 0;
    sigwait(&exit_signals, &signal);
    log->info("exit requested by signal {}", signal);
    return 0;
}

}  // namespace kelvarin
