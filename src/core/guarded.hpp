#pragma once
// A value behind a mutex that remembers when a holder's scope was left by an exception: the data
// may then be half-changed, so later lockers are told (as the internal-state error) instead of
// being handed it, unless they choose to read through the poison.

#include "result.hpp"

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace kelvarin::core {

template <typename T>
class Guarded {
public:
    class Lock {
    public:
        Lock(Lock&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)),
              exceptions_at_entry_(other.exceptions_at_entry_) {}
        Lock& operator=(Lock&&) = delete;
        ~Lock()
        {
            if (owner_ && std::uncaught_exceptions() > exceptions_at_entry_)
                owner_->poisoned_.store(true, std::memory_order_release);
        }
        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }
        // For waiting on a condition variable tied to this value.
        std::unique_lock<std::mutex>& native() { return lock_; }

    private:
        friend class Guarded;
        explicit Lock(Guarded& owner) : owner_(&owner), lock_(owner.mutex_) {}
        Lock(Guarded& owner, std::unique_lock<std::mutex> held) : owner_(&owner), lock_(std::move(held)) {}
        Guarded* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_at_entry_ = std::uncaught_exceptions();
    };

    template <typename... Args>
    explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

    // The value, or the internal-state error when a former holder died while holding it.
    Result<Lock> lock()
    {
        Lock held(*this);
        if (poisoned_.load(std::memory_order_acquire))
            return AppError::internal();
        return held;
    }

    // The value when no one holds it now and no former holder died while holding it; otherwise
    // nothing, at once: for advisory values a busy writer may leave to the others.
    std::optional<Lock> try_lock()
    {
        std::unique_lock<std::mutex> attempt(mutex_, std::try_to_lock);
        if (!attempt.owns_lock() || poisoned_.load(std::memory_order_acquire))
            return std::nullopt;
        return Lock(*this, std::move(attempt));
    }

    // Reads through the poison, for the few places that must go on regardless.
    Lock lock_ignoring_poison() { return Lock(*this); }

    bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_;
};

}  // namespace kelvarin::core
