#include "support/write_back_errors.hpp"

#include "platform/syscalls.hpp"
#include "support/test_support.hpp"

#include <cassert>
#include <cerrno>
#include <memory>
#include <sys/stat.h>

namespace kelvarin::testing {

using platform::real_syscalls;

namespace {

WriteBackErrors* g_write_back_errors = nullptr;
std::unique_ptr<platform::ScopedSysCalls> g_write_back_table;

dev_t device_holding(int fd)
{
    struct stat info {};
    return real_syscalls().fstat(fd, &info) == 0 ? info.st_dev : dev_t{};
}

int seen_opened(int fd)
{
    if (fd >= 0 && g_write_back_errors)
        g_write_back_errors->opened(fd);
    return fd;
}

const platform::SysCalls kWriteBackTable = [] {
    platform::SysCalls table = real_syscalls();
    table.openat = [](int d, const char* p, int f, mode_t m) { return seen_opened(real_syscalls().openat(d, p, f, m)); };
    table.open_beneath = [](int d, const char* p, int f) { return seen_opened(real_syscalls().open_beneath(d, p, f)); };
    table.write = [](int fd, const void* b, size_t n) -> ssize_t {
        g_write_back_errors->writing(fd);
        return real_syscalls().write(fd, b, n);
    };
    table.pwrite = [](int fd, const void* b, size_t n, off_t o) -> ssize_t {
        g_write_back_errors->writing(fd);
        return real_syscalls().pwrite(fd, b, n, o);
    };
    table.syncfs = [](int fd) { return g_write_back_errors->syncfs(fd); };
    return table;
}();

}  // namespace

WriteBackErrors::WriteBackErrors()
{
    assert(!g_write_back_errors && "WriteBackErrors does not nest");
    g_write_back_errors = this;
    g_write_back_table = std::make_unique<platform::ScopedSysCalls>(kWriteBackTable);
}

WriteBackErrors::~WriteBackErrors()
{
    g_write_back_table.reset();
    g_write_back_errors = nullptr;
}

void WriteBackErrors::before_write(std::function<void(int fd)> hook)
{
    std::lock_guard lock(mutex_);
    before_write_ = std::move(hook);
}

void WriteBackErrors::before_syncfs(std::function<void(int fd)> hook)
{
    std::lock_guard lock(mutex_);
    before_syncfs_ = std::move(hook);
}

void WriteBackErrors::raise(int fd)
{
    std::lock_guard lock(mutex_);
    auto& sequence = sequences_[device_holding(fd)];
    ++sequence.errors;
    sequence.seen = false;
    changed_.notify_all();
}

bool WriteBackErrors::wait_until_raised(int fd)
{
    const auto device = device_holding(fd);
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return sequences_[device].errors > 0; });
}

bool WriteBackErrors::wait_until_reported(int fd)
{
    const auto device = device_holding(fd);
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return sequences_[device].seen; });
}

void WriteBackErrors::opened(int fd)
{
    const auto device = device_holding(fd);
    std::lock_guard lock(mutex_);
    const auto& sequence = sequences_[device];
    // An error no flush has reported yet is due to this descriptor too.
    samples_[fd] = Sample{device, sequence.seen ? sequence.errors : sequence.errors - 1};
}

int WriteBackErrors::syncfs(int fd)
{
    std::function<void(int)> hook;
    {
        std::lock_guard lock(mutex_);
        hook = before_syncfs_;
    }
    if (hook)
        hook(fd);
    const auto device = device_holding(fd);
    {
        std::lock_guard lock(mutex_);
        auto& sequence = sequences_[device];
        // A descriptor opened before the double was in force predates every error it raised.
        auto sample = samples_.try_emplace(fd, Sample{device, 0}).first;
        if (sample->second.device != device)   // reused by an open the double did not see
            sample->second = Sample{device, 0};
        if (sample->second.errors != sequence.errors) {
            sample->second.errors = sequence.errors;
            sequence.seen = true;
            changed_.notify_all();
            errno = EIO;
            return -1;
        }
    }
    return real_syscalls().syncfs(fd);
}

void WriteBackErrors::writing(int fd)
{
    std::function<void(int)> hook;
    {
        std::lock_guard lock(mutex_);
        hook = before_write_;
    }
    if (hook)
        hook(fd);
}

}  // namespace kelvarin::testing
