#include "shell/close_guard.hpp"

#include "shell/event_bus.hpp"

namespace kelvarin::shell {

void CloseGuard::add_work_source(WorkSource source)
{
    std::lock_guard lock(mutex_);
    sources_.push_back(std::move(source));
}

std::vector<CloseGuard::WorkSource> CloseGuard::snapshot() const
{
    // Sources are called without this lock held: they take their own locks, and a source may be
    // registered meanwhile from another thread.
    std::lock_guard lock(mutex_);
    return sources_;
}

bool CloseGuard::guard_close()
{
    bool busy = false;
    for (const auto& source : snapshot()) {
        if (source.has_active && source.has_active())
            busy = true;
    }
    if (busy)
        events_.emit("app://close-blocked", nullptr);
    return busy;
}

bool CloseGuard::has_active(std::string_view name) const
{
    for (const auto& source : snapshot()) {
        if (source.name == name && source.has_active && source.has_active())
            return true;
    }
    return false;
}

void CloseGuard::cancel_all_work()
{
    for (const auto& source : snapshot()) {
        if (source.cancel_and_wait)
            source.cancel_and_wait();
    }
}

}  // namespace kelvarin::shell
