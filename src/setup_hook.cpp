#include "setup_hook.hpp"

#include "core/log.hpp"
#include "shell/application.hpp"

#include <filesystem>

namespace kelvarin {

Result<void> run_setup_hook(shell::Application& app)
{
    // Created with every missing parent; permissions come from the process umask.
    std::error_code ec;
    std::filesystem::create_directories(app.data_directory(), ec);
    if (ec)
        return AppError::io(ec.value());

    // Further steps (catalogue, presets, managed state, worker threads) follow here in their
    // order; each returns its error to stop start-up or logs it and goes on.
    core::log_target("kelvarin_lib")->info("data directory ready at {}", app.data_directory().string());
    return {};
}

}  // namespace kelvarin
