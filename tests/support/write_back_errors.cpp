/*
 * Imitates how Linux reports failed write-back: errors are counted per file system and per file,
 * and each descriptor has a sample of both counts, so a failure raised after the sample is
 * reported once to that descriptor. A replaced system-call table feeds it: opens take samples,
 * writes run a hook that may raise a failure, and syncs compare sample and count before running
 * for real. The class at the end uses this to fail the write-back of partials of chosen sizes.
 */
#include "support/write_back_errors.hpp"

#include "platform/syscalls.hpp"
#include "support/syscall_faults.hpp"
#include "support/test_support.hpp"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <memory>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kelvarin::testing {

using platform::real_syscalls;

namespace {

// Set before the table is installed and cleared after it is removed, because the write and sync
// entries use it without a null check.
WriteBackErrors* g_write_back_errors = nullptr;
std::unique_ptr<platform::ScopedSysCalls> g_write_back_table;

// Samples kept before closed descriptors are looked for and dropped.
constexpr std::size_t kSamplesBeforeSweep = 512;

std::optional<struct stat> status_of(int fd)
{
    struct stat info {};
    if (real_syscalls().fstat(fd, &info) != 0)
        return std::nullopt;
    return info;
}

dev_t device_holding(int fd)
{
    auto info = status_of(fd);
    return info ? info->st_dev : dev_t{};
}

// Duplicates of one descriptor compare equal, while two separate opens of the same folder do not.
// A failing kcmp counts as different.
bool same_open_file(int a, int b)
{
    const auto self = ::getpid();
    return ::syscall(SYS_kcmp, self, self, KCMP_FILE, a, b) == 0;
}

int seen_opened(int fd)
{
    if (fd >= 0 && g_write_back_errors)
        g_write_back_errors->opened(fd);
    return fd;
}

// The entries call real_syscalls() directly, since platform::sys() would lead back into this
// table.
const platform::SysCalls kWriteBackTable = [] {
    platform::SysCalls table = real_syscalls();
    table.openat = [](int d, const char* p, int f, mode_t m) { return seen_opened(real_syscalls().openat(d, p, f, m)); };
    table.open_beneath = [](int d, const char* p, int f) { return seen_opened(real_syscalls().open_beneath(d, p, f)); };
    table.write = [](int fd, const void* b, size_t n) -> ssize_t {
        g_write_back_errors->writing(fd, n);
        return real_syscalls().write(fd, b, n);
    };
    table.pwrite = [](int fd, const void* b, size_t n, off_t o) -> ssize_t {
        g_write_back_errors->writing(fd, n);
        return real_syscalls().pwrite(fd, b, n, o);
    };
    table.syncfs = [](int fd) { return g_write_back_errors->syncfs(fd); };
    table.fsync = [](int fd) { return g_write_back_errors->fsync(fd, real_syscalls().fsync); };
    table.fdatasync = [](int fd) { return g_write_back_errors->fsync(fd, real_syscalls().fdatasync); };
    return table;
}();

}  // namespace

WriteBackErrors::WriteBackErrors()
{
    assert(!g_write_back_errors && "WriteBackErrors does not nest");
    // What is open now predates every error: sampled before any is raised.
    if (DIR* open_now = ::opendir("/proc/self/fd")) {
        // The numbers are gathered before any is sampled, because sampling a folder duplicates its
        // descriptor and would change the listing while it is read.
        std::vector<int> numbers;
        while (const dirent* entry = ::readdir(open_now))
            if (entry->d_name[0] != '.')
                numbers.push_back(std::atoi(entry->d_name));
        ::closedir(open_now);
        for (int fd : numbers)
            if (status_of(fd))
                opened(fd);
    }
    g_write_back_errors = this;
    g_write_back_table = std::make_unique<platform::ScopedSysCalls>(kWriteBackTable);
}

WriteBackErrors::~WriteBackErrors()
{
    g_write_back_table.reset();
    g_write_back_errors = nullptr;
    for (auto& [fd, sample] : samples_)
        if (sample.description >= 0)
            ::close(sample.description);
}

void WriteBackErrors::before_write(std::function<void(int fd, std::size_t bytes)> hook)
{
    std::lock_guard lock(mutex_);
    before_write_ = std::move(hook);
}

void WriteBackErrors::before_syncfs(std::function<void(int fd)> hook)
{
    std::lock_guard lock(mutex_);
    before_syncfs_ = std::move(hook);
}

// Advances the count of the file system and of the file, so syncfs and fsync each report the
// failure on their own. When the count goes from 0 to 1, a descriptor whose sample is 0 fails one
// syncfs, moves to 1 and passes the next.
void WriteBackErrors::raise(int fd)
{
    const auto info = status_of(fd);
    assert(info && "a failure is raised on an open file");
    std::lock_guard lock(mutex_);
    for (auto* sequence : {&filesystems_[info->st_dev], &files_[{info->st_dev, info->st_ino}]}) {
        ++sequence->errors;
        sequence->seen = false;
    }
    changed_.notify_all();
}

// Looks only at the device, so any descriptor on the same file system serves, and a failure raised
// before this call counts.
bool WriteBackErrors::wait_until_raised(int fd)
{
    const auto device = device_holding(fd);
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return filesystems_[device].errors > 0; });
}

// Only syncfs() sets this flag on a file system and each raise() clears it, so an fsync that
// reported the failure does not end the wait.
bool WriteBackErrors::wait_until_reported(int fd)
{
    const auto device = device_holding(fd);
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return filesystems_[device].seen; });
}

WriteBackErrors::Sample WriteBackErrors::sample_now(int fd, const FileKey& file) const
{
    Sample sample{file};
    if (auto found = filesystems_.find(file.first); found != filesystems_.end())
        sample.filesystem_errors = found->second.due();
    if (auto found = files_.find(file); found != files_.end())
        sample.file_errors = found->second.due();
    // A folder's sample owns a duplicate that keeps the open file description alive, so a number
    // closed and reopened on the same folder is recognised as a new open. Other files are matched
    // by device and inode alone. Whoever drops the sample must close the duplicate.
    const auto info = status_of(fd);
    if (info && S_ISDIR(info->st_mode))
        sample.description = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return sample;
}

void WriteBackErrors::opened(int fd)
{
    const auto info = status_of(fd);
    if (!info)
        return;
    std::lock_guard lock(mutex_);
    // The table does not see closes, so samples of closed descriptors pile up, those of folders
    // each holding a descriptor of their own.
    if (samples_.size() >= kSamplesBeforeSweep)
        forget_closed();
    auto sample = sample_now(fd, {info->st_dev, info->st_ino});
    auto [at, inserted] = samples_.try_emplace(fd, sample);
    if (!inserted) {
        if (at->second.description >= 0)
            ::close(at->second.description);
        at->second = sample;
    }
}

// The caller holds the mutex and uses the pointer only while holding it, as another thread's open
// may sweep the entry away. A descriptor that fstat refuses gets no sample, so the real sync runs
// and gives its own error.
std::optional<WriteBackErrors::Sample*> WriteBackErrors::sample_of(int fd)
{
    const auto info = status_of(fd);
    if (!info)
        return std::nullopt;
    const FileKey file{info->st_dev, info->st_ino};
    auto at = samples_.find(fd);
    const bool same = at != samples_.end() && at->second.file == file &&
                      (S_ISDIR(info->st_mode) ? at->second.description >= 0 && same_open_file(fd, at->second.description)
                                              : true);
    if (same)
        return &at->second;
    // Opened where the double did not see it: as late as it can have been.
    auto sample = sample_now(fd, file);
    if (at == samples_.end())
        return &samples_.emplace(fd, sample).first->second;
    if (at->second.description >= 0)
        ::close(at->second.description);
    at->second = sample;
    return &at->second;
}

// The caller holds the mutex. A folder's number that now leads to another open counts as closed;
// for other files an open number is enough to stay, and sample_of() replaces the sample if the
// file differs.
void WriteBackErrors::forget_closed()
{
    std::erase_if(samples_, [](auto& entry) {
        auto& [fd, sample] = entry;
        const bool open = ::fcntl(fd, F_GETFD) != -1 && (sample.description < 0 || same_open_file(fd, sample.description));
        if (!open && sample.description >= 0)
            ::close(sample.description);
        return !open;
    });
}

int WriteBackErrors::syncfs(int fd)
{
    std::function<void(int)> hook;
    {
        std::lock_guard lock(mutex_);
        hook = before_syncfs_;
    }
    // Runs before the comparison, so a failure raised by the hook can be reported by this very
    // call.
    if (hook)
        hook(fd);
    {
        std::lock_guard lock(mutex_);
        if (auto sample = sample_of(fd)) {
            auto& sequence = filesystems_[(*sample)->file.first];
            // Catching up takes the whole gap at once: three failures since the sample give one
            // EIO, not three. The real syncfs is skipped on that call.
            if ((*sample)->filesystem_errors != sequence.errors) {
                (*sample)->filesystem_errors = sequence.errors;
                sequence.seen = true;
                changed_.notify_all();
                errno = EIO;
                return -1;
            }
        }
    }
    return real_syscalls().syncfs(fd);
}

// Serves fsync and fdatasync from the same sample, so an error reported by one is not reported
// again by the other on that descriptor.
int WriteBackErrors::fsync(int fd, int (*real)(int))
{
    {
        std::lock_guard lock(mutex_);
        if (auto sample = sample_of(fd)) {
            auto& sequence = files_[(*sample)->file];
            if ((*sample)->file_errors != sequence.errors) {
                (*sample)->file_errors = sequence.errors;
                sequence.seen = true;
                errno = EIO;
                return -1;
            }
        }
    }
    return real(fd);
}

void WriteBackErrors::writing(int fd, std::size_t bytes)
{
    std::function<void(int, std::size_t)> hook;
    {
        std::lock_guard lock(mutex_);
        hook = before_write_;
    }
    // Called with the mutex released, because a hook may call raise(), which locks it.
    if (hook)
        hook(fd, bytes);
}

PartialWriteBackFailures::PartialWriteBackFailures(const std::filesystem::path& folder, std::set<std::uint64_t> sizes)
    // Opened through the double's table, so it is sampled before any failure is raised.
    : other_(platform::sys().openat(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0))
{
    // The closing slash keeps out siblings: below "/a/b", the path "/a/bc/x" does not match.
    const auto below = std::filesystem::canonical(folder).string() + "/";
    errors_.before_write([this, below, sizes = std::move(sizes)](int fd, std::size_t bytes) {
        const auto path = SysCall{0, nullptr, fd}.fd_path();
        // The hook runs before the bytes land, so the larger of the file's size and this write's
        // length is compared: a 5000-byte partial matches if already extended to 5000, or if still
        // empty and written in one go.
        auto info = status_of(fd);
        if (!path.starts_with(below) || !is_partial_fd_path(path) || !info ||
            !sizes.contains(std::max(static_cast<std::uint64_t>(info->st_size), std::uint64_t{bytes})))
            return;
        {
            // Only the first matching write of each path raises a failure, even when several
            // threads write at once.
            std::lock_guard lock(mutex_);
            if (!written_.insert(path).second)
                return;
        }
        // The folder's descriptor was sampled earlier, so its syncfs answers EIO and marks the
        // file system's failure as reported before the write itself runs.
        errors_.raise(fd);
        if (platform::sys().syncfs(other_) != 0 && errno == EIO)
            ++raised_;
    });
}

PartialWriteBackFailures::~PartialWriteBackFailures()
{
    if (other_ >= 0)
        ::close(other_);
}

}  // namespace kelvarin::testing
