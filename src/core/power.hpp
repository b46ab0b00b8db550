#pragma once
// Keeps the machine awake while one long task runs (a card copy, a local archive, a transfer).
// Failing to do so never stops the work: it is logged once, with the task's label, and the task
// goes on.

#include "platform/desktop/sleep_inhibitor.hpp"

#include <optional>
#include <string>

namespace kelvarin::core {

class SleepGuard {
public:
    // Always answers a guard; one without a lock when none could be had.
    static SleepGuard acquire(const std::string& label, const platform::SleepInhibitorSettings& settings = {});

    SleepGuard(SleepGuard&&) noexcept = default;
    SleepGuard& operator=(SleepGuard&&) = delete;
    SleepGuard(const SleepGuard&) = delete;
    ~SleepGuard();

    bool holds() const { return inhibitor_.has_value(); }
    const std::optional<platform::SleepInhibitor>& inhibitor() const { return inhibitor_; }

private:
    explicit SleepGuard(std::optional<platform::SleepInhibitor> inhibitor) : inhibitor_(std::move(inhibitor)) {}
    std::optional<platform::SleepInhibitor> inhibitor_;
};

}  // namespace kelvarin::core
