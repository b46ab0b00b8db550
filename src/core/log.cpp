/*
 * Hands out named spdlog loggers fed from one shared list of sinks. The list starts with standard
 * output; init_logging appends a rotating file and hands the longer list to the loggers already
 * registered, while later ones copy it when made. One mutex covers both the list and the registry
 * step.
 */
#include "core/log.hpp"

#include <mutex>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <vector>

namespace kelvarin::core {

namespace {

constexpr auto kPattern = "[%Y-%m-%dT%H:%M:%S.%eZ] [%n] [%l] %v";

std::mutex g_mutex;

std::vector<spdlog::sink_ptr>& sinks()
{
    static std::vector<spdlog::sink_ptr> all{std::make_shared<spdlog::sinks::stdout_sink_mt>()};
    return all;
}

void configure(spdlog::logger& logger)
{
    logger.set_level(spdlog::level::info);
    logger.set_formatter(std::make_unique<spdlog::pattern_formatter>(kPattern, spdlog::pattern_time_type::utc));
    logger.flush_on(spdlog::level::warn);
}

}  // namespace

std::shared_ptr<spdlog::logger> log_target(std::string_view target)
{
    std::lock_guard lock(g_mutex);
    std::string name(target);
    // Look-up and registration stay under one lock: register_logger throws when the name is
    // already taken.
    if (auto existing = spdlog::get(name))
        return existing;
    auto logger = std::make_shared<spdlog::logger>(name, sinks().begin(), sinks().end());
    configure(*logger);
    spdlog::register_logger(logger);
    return logger;
}

Result<void> init_logging(const LogSettings& settings)
{
    std::error_code ec;
    std::filesystem::create_directories(settings.directory, ec);
    if (ec)
        return AppError::io(ec.value());
    // The file is opened before the shared list is touched, so a failure leaves the loggers as
    // they were.
    spdlog::sink_ptr file;
    try {
        file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            (settings.directory / settings.file_name).string(), settings.max_file_bytes, settings.rotated_files);
    } catch (const spdlog::spdlog_ex& e) {
        return AppError::io(EIO, e.what());
    }
    std::lock_guard lock(g_mutex);
    sinks().push_back(file);
    // Each logger holds its own copy of the sink list, so growing the shared one does not reach
    // existing loggers.
    spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& logger) {
        logger->sinks() = sinks();
        configure(*logger);
    });
    return {};
}

}  // namespace kelvarin::core
