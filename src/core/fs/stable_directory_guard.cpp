#include "core/fs/stable_directory_guard.hpp"

#include "core/fs/directory_open_flags.hpp"
#include "core/fs/durability.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvarin::core {

using platform::sys;
using platform::UniqueFd;

namespace {

AppError refusal(std::string_view label, std::string_view text) { return AppError::other(fmt::format("{}{}", label, text)); }

// The path as its components say it: doubled and trailing separators and "." disappear, ".."
// stays (it is resolved by the canonicalisation that follows).
std::filesystem::path rebuilt_from_components(const std::filesystem::path& path)
{
    std::filesystem::path rebuilt;
    for (const auto& part : path) {
        if (part.empty() || part == ".")
            continue;
        rebuilt /= part;
    }
    return rebuilt;
}

Result<FileIdentity> open_identity(const std::filesystem::path& canonical)
{
    auto dir = TRY(platform::open_at(AT_FDCWD, canonical.c_str(), kDirectoryOpenFlags));
    return identity_of(dir.get());
}

}  // namespace

Result<std::filesystem::path> require_existing_real_directory(const std::filesystem::path& path,
                                                              std::string_view label)
{
    auto rebuilt = rebuilt_from_components(path);
    struct stat info {};
    if (rebuilt.empty() || sys().fstatat(AT_FDCWD, rebuilt.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return refusal(label, "不存在或不可用");
    if (S_ISLNK(info.st_mode))
        return refusal(label, "不能使用符号链接，请选择实际目录");
    if (!S_ISDIR(info.st_mode))
        return refusal(label, "必须是目录");
    std::error_code error;
    auto canonical = std::filesystem::canonical(rebuilt, error);
    if (error)
        return AppError::other(fmt::format("{}不可用：{}", label, AppError::io(error.value()).details()));
    return canonical;
}

Result<StableDirectoryGuard> StableDirectoryGuard::acquire(const std::filesystem::path& path, std::string_view label,
                                                           bool create, const platform::FilesystemTypes& types)
{
    if (create)
        TRY(create_directory_and_sync_parent(path));
    auto canonical = TRY(require_existing_real_directory(path, label));
    auto dir = TRY(platform::open_at(AT_FDCWD, canonical.c_str(), kDirectoryOpenFlags));
    return pin(std::move(canonical), std::string(label), std::move(dir), types);
}

Result<StableDirectoryGuard> StableDirectoryGuard::pin(std::filesystem::path path, std::string label,
                                                       UniqueFd descriptor, const platform::FilesystemTypes& types)
{
    auto identity = TRY(identity_of(descriptor.get()));
    return StableDirectoryGuard(std::move(path), std::move(label), identity, std::move(descriptor), types);
}

namespace {

// True when `path`, written exactly as the canonical `pinned`, still opens from `/` to the
// directory `identity` (`opens_beneath_to`), where a full check reads every component of the path.
Result<bool> still_canonical_at(const std::filesystem::path& path, const std::filesystem::path& pinned,
                                FileIdentity identity)
{
    if (platform::filesystem_root() < 0 || !pinned.is_absolute() || rebuilt_from_components(path) != pinned)
        return false;
    const auto below_root = pinned.relative_path();
    if (below_root.empty())
        return false;
    return opens_beneath_to(platform::filesystem_root(), below_root.c_str(), identity);
}

}  // namespace

Result<bool> opens_beneath_to(int dir, const char* relative, FileIdentity identity)
{
    const int fd = sys().open_beneath(dir, relative, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOMEM)
            return AppError::io(errno);
        return false;
    }
    const UniqueFd opened(fd);
    auto seen = identity_of(opened.get());
    return !seen.is_error() && *seen == identity;
}

bool named_beneath(int dir, const char* name, FileIdentity identity)
{
    struct stat info {};
    return sys().fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
           FileIdentity{info.st_dev, info.st_ino} == identity;
}

Result<void> StableDirectoryGuard::revalidate(const std::filesystem::path& path) const
{
    // The canonical path has no link, "." or ".." in it, so a path that is that path and opens
    // with no link on the way is what canonicalising it would find.
    if (TRY(still_canonical_at(path, this->path(), identity_)))
        return {};
    auto canonical = TRY(require_existing_real_directory(path, label_));
    if (canonical != this->path())
        return refusal(label_, "在任务期间被替换");
    if (TRY(open_identity(canonical)) != identity_)
        return refusal(label_, "在任务期间被替换");
    return {};
}

Result<void> StableDirectoryGuard::still_at(const std::filesystem::path& path) const
{
    // Compared as text, as it is asked before every file: a path spelled otherwise takes the full
    // check, which finds the same directory or refuses.
    if (path.native() != path_)
        return revalidate(path);
    struct stat info {};
    if (sys().fstatat(AT_FDCWD, path_.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return refusal(label_, "不存在或不可用");
    if (S_ISLNK(info.st_mode))
        return refusal(label_, "不能使用符号链接，请选择实际目录");
    if (!S_ISDIR(info.st_mode))
        return refusal(label_, "必须是目录");
    if (FileIdentity{info.st_dev, info.st_ino} != identity_)
        return refusal(label_, "在任务期间被替换");
    return {};
}

Result<std::filesystem::path> StableDirectoryGuard::rebind_after_rename(const std::filesystem::path& new_path)
{
    // A path with no link, "." or ".." in it is its own canonical form: when it opens to the pinned
    // directory without meeting a link (one openat2, where canonicalising reads every component of
    // a deep path), it is the guard's new path.
    const auto rebuilt = rebuilt_from_components(new_path);
    const bool climbs = std::any_of(rebuilt.begin(), rebuilt.end(), [](const auto& part) { return part == ".."; });
    // The held descriptor is the pinned directory for as long as it is open: the path's answer is
    // the whole check.
    if (!climbs && TRY(still_canonical_at(new_path, rebuilt, identity_))) {
        path_ = rebuilt.native();
        return rebuilt;
    }
    auto canonical = TRY(require_existing_real_directory(new_path, label_));
    auto at_new_path = TRY(open_identity(canonical));
    auto held = TRY(identity_of(descriptor_.get()));
    if (at_new_path != identity_ || held != identity_)
        return refusal(label_, "在改名后被替换");
    path_ = canonical.native();
    return canonical;
}

Result<void> StableDirectoryGuard::rebind_beneath(const StableDirectoryGuard& parent, const char* name,
                                                  const std::string& new_path)
{
    if (is_parent_and_name(parent.path_, name, new_path) && named_beneath(parent.fd(), name, identity_)) {
        path_ = new_path;
        return {};
    }
    TRY(rebind_after_rename(new_path));
    return {};
}

bool is_parent_and_name(const std::string& parent, std::string_view name, const std::string& path)
{
    return path.size() == parent.size() + 1 + name.size() && path.starts_with(parent) && path[parent.size()] == '/' &&
           path.ends_with(name);
}

namespace {

// Calls `visit` with each entry name of the directory open at `dir`, from the descriptor's current
// position, until it answers false; answers the errno of a failed read, or 0. The entries are read
// with getdents64 into a buffer of our own: a DIR stream would cost three more calls per listing
// (fstat, two fcntl), and a new folder's emptiness is checked once for every folder a transfer makes.
template <typename Visit>
int read_entries(int dir, Visit visit)
{
    constexpr std::size_t kBufferBytes = 32 * 1024;
    // Not zeroed: getdents64 fills what it answers, and zeroing 32 KiB for each new folder's look
    // was a tenth of a deep-tree transfer's instructions.
    const auto buffer = std::make_unique_for_overwrite<char[]>(kBufferBytes);
    for (bool keep_going = true; keep_going;) {
        const ssize_t got = ::getdents64(dir, buffer.get(), kBufferBytes);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 ? errno : 0;
        for (ssize_t at = 0; at < got && keep_going;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer.get() + at);
            at += entry->d_reclen;
            const std::string_view name(entry->d_name);
            if (name != "." && name != "..")
                keep_going = visit(name);
        }
    }
    return 0;
}

// `read_entries` through a descriptor of its own, so the caller's position is left alone. Every
// failure of the listing calls is an Io error, a failed close included.
template <typename Visit>
Result<void> visit_entries(int dir, Visit visit)
{
    auto here = TRY(platform::open_at(dir, ".", kDirectoryOpenFlags));
    const int read_error = read_entries(here.get(), visit);
    const int closed = ::close(here.release());
    const int close_error = errno;
    if (read_error != 0)
        return AppError::io(read_error);
    if (closed != 0)
        return AppError::io(close_error);
    return {};
}

}  // namespace

Result<std::vector<std::string>> entry_names_at_guard(int dir)
{
    std::vector<std::string> names;
    TRY(visit_entries(dir, [&](std::string_view name) {
        names.emplace_back(name);
        return true;
    }));
    return names;
}

Result<bool> StableDirectoryGuard::is_empty() const
{
    bool empty = true;
    TRY(visit_entries(fd(), [&](std::string_view) {
        empty = false;
        return false;
    }));
    return empty;
}

Result<bool> StableDirectoryGuard::is_empty_through_own_descriptor(const std::vector<std::string>& besides) const
{
    if (::lseek(fd(), 0, SEEK_SET) != 0)
        return AppError::io(errno);
    bool empty = true;
    if (const int read_error = read_entries(fd(), [&](std::string_view name) {
            empty = std::find(besides.begin(), besides.end(), name) != besides.end();
            return empty;
        });
        read_error != 0)
        return AppError::io(read_error);
    return empty;
}

Result<UniqueFd> open_directory_no_follow(const std::filesystem::path& path)
{
    return platform::open_at(AT_FDCWD, path.c_str(), kDirectoryOpenFlags);
}

}  // namespace kelvarin::core
