#include "shell/close_guard.hpp"

#include "shell/event_bus.hpp"

#include <algorithm>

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

bool CloseGuard::any_active() const
{
    bool busy = false;
    for (const auto& source : snapshot()) {
        if (source.has_active && source.has_active())
            busy = true;
    }
    return busy;
}

bool CloseGuard::guard_close()
{
    if (!any_active())
        return false;
    {
        std::lock_guard lock(mutex_);
        ++refused_;
    }
    events_.emit("app://close-blocked", nullptr);
    return true;
}

bool CloseGuard::refused_quit_waiting()
{
    std::uint64_t refused = 0;
    {
        std::lock_guard lock(mutex_);
        if (settled_ == refused_)
            return false;
        refused = refused_;
    }
    if (any_active())
        return true;
    // The work ended: the refusals counted before the sources were asked wait no more; one made
    // meanwhile found work running again and still waits.
    std::lock_guard lock(mutex_);
    settled_ = std::max(settled_, refused);
    return settled_ != refused_;
}

void CloseGuard::dismiss_refused_quit()
{
    std::lock_guard lock(mutex_);
    settled_ = refused_;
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
