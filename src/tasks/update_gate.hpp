#pragma once
// An update install ends by restarting the program, so it must never overlap long work (card
// copies, transfers, local and NAS archives). The gate keeps them apart with two leases:
//
// - a `WorkStartLease`, held by a command that starts, retries or resumes work from the moment it
//   passes the gate until its work is registered with the manager that reports it as active;
// - an `UpdateInstallLease`, held by an install from before its download until it fails (a
//   successful install restarts the program while still holding it).
//
// A start in flight is not yet visible to any manager's `has_active`; counting it here is what
// keeps an install's check and a start's admission from both succeeding.
//
// Lock order: the gate's lock comes before every manager's lock; `begin_install` asks the
// managers while holding it, so no code may take the gate's lock while holding a manager's.

#include "core/guarded.hpp"
#include "result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <variant>

namespace kelvarin::tasks {

class WorkStartLease;
class UpdateInstallLease;

// The two ways `begin_install` can refuse.
enum class BeginInstallRefusal {
    Busy,       // an install runs, a start is in flight, or a manager reports active work
    Internal,   // the gate's lock is poisoned
};

class UpdateInstallGate {
public:
    static constexpr std::string_view kManagedName = "UpdateInstallGate";

    // A new gate: no start in flight, no install. Copies are handles to the same gate.
    UpdateInstallGate();

    // Admits one work start, or refuses it ("正在安装更新，暂时不能开始拷卡或归档" while an install
    // runs; the internal-state error when the lock is poisoned).
    Result<WorkStartLease> try_start_work() const;

    // How many start leases are alive and whether an install holds its lease (for tests and logs).
    std::uint64_t work_starts() const;
    bool installing() const;

private:
    friend class WorkStartLease;
    friend class UpdateInstallLease;
    friend std::variant<UpdateInstallLease, BeginInstallRefusal>
    begin_install(const UpdateInstallGate& gate, std::span<const std::function<bool()>> active_work);

    struct State {
        std::uint64_t work_starts = 0;
        bool installing = false;
    };
    std::shared_ptr<core::Guarded<State>> state_;
};

// One admitted work start. Not copyable; gives its unit back exactly once, when released or
// dropped.
class WorkStartLease {
public:
    WorkStartLease(WorkStartLease&& other) noexcept;
    WorkStartLease& operator=(WorkStartLease&& other) noexcept;
    WorkStartLease(const WorkStartLease&) = delete;
    WorkStartLease& operator=(const WorkStartLease&) = delete;
    ~WorkStartLease();

    void release() noexcept;

private:
    friend class UpdateInstallGate;
    explicit WorkStartLease(UpdateInstallGate gate) : gate_(std::move(gate)) {}
    UpdateInstallGate gate_;
    bool armed_ = true;
};

// The one running install. Not copyable; clears the installing mark exactly once, when released
// or dropped.
class UpdateInstallLease {
public:
    UpdateInstallLease(UpdateInstallLease&& other) noexcept;
    UpdateInstallLease& operator=(UpdateInstallLease&& other) noexcept;
    UpdateInstallLease(const UpdateInstallLease&) = delete;
    UpdateInstallLease& operator=(const UpdateInstallLease&) = delete;
    ~UpdateInstallLease();

    void release() noexcept;
    // For an install that succeeded: the program is restarting, and new work must stay refused
    // until it is gone, so the installing mark is kept and the lease forgets it.
    void hold_until_exit() noexcept { armed_ = false; }

private:
    friend std::variant<UpdateInstallLease, BeginInstallRefusal>
    begin_install(const UpdateInstallGate& gate, std::span<const std::function<bool()>> active_work);
    explicit UpdateInstallLease(UpdateInstallGate gate) : gate_(std::move(gate)) {}
    UpdateInstallGate gate_;
    bool armed_ = true;
};

// Begins an install when no start is in flight, no other install runs and none of the work
// managers (`active_work`: their `has_active`, asked in order while the gate's lock is held)
// reports active work.
std::variant<UpdateInstallLease, BeginInstallRefusal>
begin_install(const UpdateInstallGate& gate, std::span<const std::function<bool()>> active_work);

}  // namespace kelvarin::tasks
