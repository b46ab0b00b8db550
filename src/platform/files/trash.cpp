#include "platform/files/trash.hpp"

#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"
#include "platform/unique_fd.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <optional>
#include <string>
#include <sys/random.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvarin::platform {

namespace fs = std::filesystem;

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kNameAttempts = 1000;
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::string_view kInfoSuffix = ".trashinfo";

AppError trash_error(std::string_view what, int errnum)
{
    return AppError::trash(fmt::format("{}:{}", what, AppError::io(errnum).details()));
}

fs::path home_trash()
{
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/')
        return fs::path(data) / "Trash";
    const char* home = std::getenv("HOME");
    return fs::path(home && home[0] == '/' ? home : "/") / ".local/share/Trash";
}

// The top directory of the volume holding `path`: the last ancestor on the same device.
fs::path volume_top(const fs::path& path, dev_t device)
{
    fs::path top = path;
    for (auto parent = path.parent_path(); parent != top; top = parent, parent = parent.parent_path()) {
        struct stat info {};
        if (::stat(parent.c_str(), &info) != 0 || info.st_dev != device)
            break;
    }
    return top;
}

// Opens (creating with 0700 when missing) the directory `name` beneath `dir`, refusing links
// and directories of other users.
Result<UniqueFd> private_directory_at(int dir, const char* name)
{
    if (sys().mkdirat(dir, name, 0700) != 0 && errno != EEXIST)
        return trash_error("无法创建系统回收站目录", errno);
    auto opened = open_at(dir, name, kDirectoryFlags);
    if (opened.is_error())
        return trash_error("无法打开系统回收站目录", opened.error().os_error());
    struct stat info {};
    if (sys().fstat(opened->get(), &info) != 0)
        return trash_error("无法读取系统回收站目录", errno);
    if (info.st_uid != ::getuid())
        return AppError::trash("系统回收站目录属于其他用户");
    return opened;
}

// Memory-backed and system mounts keep no Trash: what went there would vanish at the next start,
// or land among the system's own files.
bool is_system_volume(const fs::path& top)
{
    struct statfs info {};
    if (::statfs(top.c_str(), &info) != 0 || info.f_type == TMPFS_MAGIC || info.f_type == RAMFS_MAGIC)
        return true;
    for (const char* system : {"/", "/boot", "/dev", "/proc", "/sys", "/run", "/tmp", "/var", "/usr", "/etc"})
        if (top == system)
            return true;
    return top.native().starts_with("/dev/") || top.native().starts_with("/proc/") || top.native().starts_with("/sys/");
}

struct TrashDirectories {
    fs::path root;
    UniqueFd files;
    UniqueFd info;
    // The volume's top for a volume's Trash (its info files name paths relative to it); empty for
    // the home Trash.
    fs::path top;
};

Result<TrashDirectories> trash_in(int dir, const std::string& name, const fs::path& root, const fs::path& top)
{
    auto trash = TRY(private_directory_at(dir, name.c_str()));
    return TrashDirectories{root, TRY(private_directory_at(trash.get(), "files")),
                            TRY(private_directory_at(trash.get(), "info")), top};
}

// The volume's shared "$topdir/.Trash/$uid", when an administrator set the shared folder up: a
// real directory (no link) with the sticky bit, so that no user can remove another's Trash. A
// shared folder that is missing, unsafe or refuses this user's Trash leaves the user's own
// "$topdir/.Trash-$uid".
std::optional<TrashDirectories> shared_trash(int top_dir, const fs::path& top)
{
    auto shared = open_at(top_dir, ".Trash", kDirectoryFlags);
    if (shared.is_error())
        return std::nullopt;
    struct stat info {};
    if (sys().fstat(shared->get(), &info) != 0 || (info.st_mode & S_ISVTX) == 0)
        return std::nullopt;
    auto uid = std::to_string(::getuid());
    auto trash = trash_in(shared->get(), uid, top / ".Trash" / uid, top);
    if (trash.is_error())
        return std::nullopt;
    return std::move(*trash);
}

// The home Trash when it is on the entry's device, else the volume's shared Trash for this user
// when it has one, else the volume's own "$topdir/.Trash-$uid".
Result<TrashDirectories> trash_for(const fs::path& parent_path, dev_t device)
{
    auto home = home_trash();
    std::error_code ec;
    fs::create_directories(home.parent_path(), ec);
    struct stat data {};
    if (::stat(home.parent_path().c_str(), &data) == 0 && data.st_dev == device) {
        auto base = open_at(AT_FDCWD, home.parent_path().c_str(), kDirectoryFlags);
        if (base.is_error())
            return trash_error("无法打开系统回收站目录", base.error().os_error());
        return trash_in(base->get(), "Trash", home, {});
    }
    auto top = volume_top(parent_path, device);
    if (is_system_volume(top))
        return AppError::trash("这个卷上没有系统回收站");
    auto base = open_at(AT_FDCWD, top.c_str(), kDirectoryFlags);
    if (base.is_error())
        return trash_error("无法打开卷顶层目录", base.error().os_error());
    if (auto shared = shared_trash(base->get(), top))
        return std::move(*shared);
    auto name = fmt::format(".Trash-{}", ::getuid());
    return trash_in(base->get(), name, top / name, top);
}

}  // namespace

std::string trash_advice(const fs::path& path)
{
    constexpr std::string_view kElsewhere = "把项目文件夹移到有系统回收站的磁盘后再试";
    // The folder may be on its way back under another name: its nearest existing ancestor is on the
    // same volume.
    struct stat info {};
    fs::path at = path;
    while (::stat(at.c_str(), &info) != 0) {
        if (at == at.parent_path())
            return std::string("请") + std::string(kElsewhere);
        at = at.parent_path();
    }
    struct stat data {};
    auto home = home_trash();
    if (::stat(home.parent_path().c_str(), &data) == 0 && data.st_dev == info.st_dev)
        return fmt::format("请让当前用户能建立并写入系统回收站文件夹“{}”，或{}", home.string(), kElsewhere);
    auto top = volume_top(at, info.st_dev);
    if (is_system_volume(top))
        return fmt::format("这个卷（{}）不能放系统回收站，请{}", top.string(), kElsewhere);
    return fmt::format("请让当前用户能在该卷顶层（{}）建立并写入 .Trash-{} 文件夹，或{}", top.string(), ::getuid(), kElsewhere);
}

namespace {

// A path in the ".trashinfo" form: every byte outside the unreserved set and "/" escaped.
std::string escaped(std::string_view path)
{
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::string trash_info(const fs::path& original, const TrashDirectories& trash)
{
    // A volume's Trash records the path relative to the volume's top, so the volume can move.
    auto shown = trash.top.empty() ? original : original.lexically_relative(trash.top);
    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", escaped(shown.native()), date);
}

// The name of the entry in "files" for the `attempt`th try: the entry's own name, with ".N" from
// the second try on, cut by whole characters so that its info file "<name>.trashinfo" still fits
// the file system's 255 bytes (a name of Chinese characters reaches them long before the entry does).
std::string trash_entry_name(std::string_view name, int attempt)
{
    const auto counter = attempt == 1 ? std::string() : fmt::format(".{}", attempt);
    std::size_t keep = std::min(name.size(), kMaxNameBytes - kInfoSuffix.size() - counter.size());
    // Back off to the start of a character: a continuation byte never ends the kept part.
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    return std::string(name.substr(0, keep)) + counter;
}

std::string probe_name()
{
    // Unique enough that a leftover of an earlier probe never blocks this one (O_EXCL would).
    unsigned char bytes[8] {};
    (void)::getrandom(bytes, sizeof bytes, 0);
    std::string name = ".kelvarin-trash-probe-";
    for (unsigned char b : bytes)
        name += fmt::format("{:02x}", b);
    return name;
}

// Proves, with an empty file of our own, that the Trash's folders take a new entry and that the
// volume moves one into "files" without replacing anything, which is how the real move goes.
Result<void> probe_no_replace_move(const TrashDirectories& trash)
{
    const auto name = probe_name();
    auto probe = open_at(trash.info.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (probe.is_error())
        return trash_error("系统回收站不能写入", probe.error().os_error());
    probe = UniqueFd();
    if (sys().renameat2(trash.info.get(), name.c_str(), trash.files.get(), name.c_str(), RENAME_NOREPLACE) != 0) {
        int failed = errno;
        (void)sys().unlinkat(trash.info.get(), name.c_str(), 0);
        if (failed == EINVAL || failed == ENOSYS || failed == EOPNOTSUPP)
            return AppError::trash("这个卷不支持不覆盖的移动");
        return trash_error("系统回收站不能接收移入的项目", failed);
    }
    (void)sys().unlinkat(trash.files.get(), name.c_str(), 0);
    return {};
}

}  // namespace

Result<void> ensure_trash_takes(const fs::path& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return trash_error("无法读取要移入系统回收站的目录", errno);
    auto trash = TRY(trash_for(path.parent_path(), info.st_dev));
    // A rename never crosses devices: a Trash mounted from elsewhere could never take the entry.
    struct stat files {};
    if (sys().fstat(trash.files.get(), &files) != 0)
        return trash_error("无法读取系统回收站目录", errno);
    if (files.st_dev != info.st_dev)
        return AppError::trash("系统回收站不在项目所在的卷上");
    return probe_no_replace_move(trash);
}

Result<TrashedEntry> move_to_trash_at(int parent, const fs::path& parent_path, const std::string& name,
                                      dev_t device, ino_t inode)
{
    auto is_expected = [&](int dir, const std::string& entry) {
        struct stat info {};
        return sys().fstatat(dir, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_dev == device &&
               info.st_ino == inode;
    };
    if (!is_expected(parent, name))
        return AppError::trash("要移入系统回收站的目录已被替换");
    auto trash = TRY(trash_for(parent_path, device));
    auto original = parent_path / name;
    auto info_text = trash_info(original, trash);

    for (int attempt = 1; attempt <= kNameAttempts; ++attempt) {
        auto trashed_name = trash_entry_name(name, attempt);
        auto info_name = trashed_name + std::string(kInfoSuffix);
        // The info file reserves the name: whoever creates it first owns "files/<name>".
        auto info = open_at(trash.info.get(), info_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (info.is_error()) {
            if (info.error().os_error() == EEXIST)
                continue;
            return trash_error("无法创建系统回收站信息文件", info.error().os_error());
        }
        auto discard_info = [&] { (void)sys().unlinkat(trash.info.get(), info_name.c_str(), 0); };
        auto written = write_all(info->get(), info_text);
        if (written.is_error() || full_sync(info->get()).is_error()) {
            discard_info();
            return AppError::trash("无法写入系统回收站信息文件");
        }
        if (sys().renameat2(parent, name.c_str(), trash.files.get(), trashed_name.c_str(), RENAME_NOREPLACE) != 0) {
            int failed = errno;
            discard_info();
            if (failed == EEXIST)
                continue;
            return trash_error("无法移入系统回收站", failed);
        }
        // The name was checked just before; if another object took it in between, it goes back.
        if (!is_expected(trash.files.get(), trashed_name)) {
            if (sys().renameat2(trash.files.get(), trashed_name.c_str(), parent, name.c_str(), RENAME_NOREPLACE) != 0) {
                const int failed = errno;
                // What was moved stays in the Trash with its info file, so it can still be put back
                // from there; the answer says where it is.
                return AppError::trash(fmt::format(
                    "要移入系统回收站的目录在移动时被替换，被移入的目录未能放回原处（{}），现在位于{}",
                    AppError::io(failed).details(), (trash.root / "files" / trashed_name).string()));
            }
            discard_info();
            return AppError::trash("要移入系统回收站的目录在移动时被替换，已放回原处");
        }
        (void)full_sync(trash.files.get());
        (void)full_sync(parent);
        return TrashedEntry{trash.root / "files" / trashed_name};
    }
    return AppError::trash("系统回收站中没有可用的名称");
}

}  // namespace kelvarin::platform
