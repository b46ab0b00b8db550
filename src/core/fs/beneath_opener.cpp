#include "core/fs/beneath_opener.hpp"

#include "core/fs/path_rules.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace kelvarin::core {

using platform::sys;
using platform::UniqueFd;

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr int kEntryFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

// True while `name` in `dir` is still the directory `identity`: a link or another directory put
// in its place answers false.
bool still_names(int dir, const char* name, FileIdentity identity)
{
    struct stat info {};
    if (sys().fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    return S_ISDIR(info.st_mode) && FileIdentity{info.st_dev, info.st_ino} == identity;
}

// Kernels before openat2 (and sandboxes that filter it) answer ENOSYS once; from then on the held
// folders serve instead.
std::atomic<bool> g_open_beneath_missing{false};

}  // namespace

bool BeneathOpener::root_still_in_place() const
{
    return !chain_.empty() && still_names(AT_FDCWD, root_.c_str(), chain_.front().identity);
}

Result<int> BeneathOpener::held_root(std::string_view label, std::string_view rel)
{
    if (look_ == RootLook::BeforeEachFolder && !rel.empty()) {
        // After a failed open nothing is held: the root is looked up again whatever the folder.
        const auto folder = rel.substr(0, rel.rfind('/') + 1);
        if (!chain_.empty() && folder == looked_for_)
            return chain_.front().fd.get();
        looked_for_ = folder;
    }
    if (!root_still_in_place()) {
        chain_.clear();
        names_.clear();
        auto fd = TRY(open_directory_no_follow(root_, label));
        auto identity = TRY(identity_of(fd.get()));
        chain_.push_back({std::move(fd), identity});
    }
    return chain_.front().fd.get();
}

Result<int> BeneathOpener::held_folder(std::span<const std::string> names, std::string_view label)
{
    TRY(held_root(label));
    // Keep the held prefix that is still in place, then open the rest beneath it.
    std::size_t kept = 0;
    while (kept < names.size() && kept < names_.size() && names[kept] == names_[kept] &&
           still_names(chain_[kept].fd.get(), names[kept].c_str(), chain_[kept + 1].identity))
        ++kept;
    chain_.resize(kept + 1);
    names_.resize(kept);
    for (std::size_t i = kept; i < names.size(); ++i) {
        auto opened = platform::open_at(chain_.back().fd.get(), names[i].c_str(), kFolderFlags);
        if (opened.is_error())
            return unsafe_open_error(opened.error().os_error(), label);
        auto identity = TRY(identity_of(opened->get()));
        chain_.push_back({opened.release_value(), identity});
        names_.push_back(names[i]);
    }
    return chain_.back().fd.get();
}

Result<UniqueFd> BeneathOpener::open_file(std::string_view rel, std::string_view label)
{
    return open_with(rel, label, kFileFlags);
}

Result<UniqueFd> BeneathOpener::find_entry(std::string_view rel, std::string_view label)
{
    return open_with(rel, label, kEntryFlags);
}

Result<UniqueFd> BeneathOpener::open_with(std::string_view rel, std::string_view label, int flags)
{
    TRY(validate_contained_relative_path(label, rel));
    if (!g_open_beneath_missing.load(std::memory_order_relaxed)) {
        // One call resolves the whole path by name, now, beneath the held root and through no
        // link: the same file a walk of fresh opens would reach, without a look-up per folder.
        auto root = held_root(label, rel);
        if (!root.is_error()) {
            const std::string path(rel);
            int fd = sys().open_beneath(*root, path.c_str(), flags);
            if (fd >= 0)
                return UniqueFd(fd);
            if (errno != ENOSYS) {
                // Told exactly as a single open tells it; the root is opened afresh next time.
                chain_.clear();
                names_.clear();
                return open_file_beneath(root_, rel, label);
            }
            g_open_beneath_missing = true;
        }
    }
    auto names = split_relative_path(rel);
    auto folder = held_folder(std::span(names).first(names.size() - 1), label);
    if (!folder.is_error()) {
        auto opened = platform::open_at(*folder, names.back().c_str(), flags);
        if (!opened.is_error())
            return opened;
    }
    // Whatever went wrong is told exactly as a single open tells it.
    chain_.clear();
    names_.clear();
    return open_file_beneath(root_, rel, label);
}

}  // namespace kelvarin::core
