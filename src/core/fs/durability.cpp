#include "core/fs/durability.hpp"

#include "core/fs/anchored_files.hpp"
#include "core/fs/directory_open_flags.hpp"
#include "core/fs/path_resolution.hpp"
#include "core/encoding/uuid.hpp"
#include "platform/io_error_kind.hpp"
#include "platform/volumes/smb_mounts.hpp"
#include "platform/syscalls.hpp"
#include "platform/unique_fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>

namespace kelvarin::core {

using platform::io_error;
using platform::IoKind;
using platform::sys;
using platform::UniqueFd;

namespace {

constexpr int kProbeCreateAttempts = 4;

Result<UniqueFd> open_directory_by_path(const std::filesystem::path& path)
{
    return platform::open_at(AT_FDCWD, path.c_str(), kDirectoryOpenFlags);
}

std::string new_probe_name() { return std::string(kPublishProbePrefix) + Uuid::random_v4().hyphenated(); }

struct Probe {
    UniqueFd file;
    std::string name;
};

// A fresh, empty probe file in `dir`. UUID names do not collide in practice; a few EEXIST in a
// row mean something is producing names in our way.
Result<Probe> create_probe(int dir)
{
    for (int attempt = 0; attempt < kProbeCreateAttempts; ++attempt) {
        auto name = new_probe_name();
        auto created = create_exclusive_at(dir, name);
        if (created.has_value())
            return Probe{created.release_value(), std::move(name)};
        if (created.error().os_error() != EEXIST)
            return created.release_error();
    }
    return io_error(IoKind::AlreadyExists, "无法建立唯一的 ExFAT 能力探针");
}

// For volumes whose driver does not tell: try a no-replace rename of a probe to a second fresh
// name. The probe is removed afterwards under whichever name it has, and only while it is still
// the file created here.
Result<bool> probe_rename_no_replace(int dir)
{
    auto probe = TRY(create_probe(dir));
    auto identity = TRY(identity_of(probe.file.get()));
    probe.file.reset();
    auto target = new_probe_name();
    auto renamed = platform::rename_no_replace(dir, probe.name.c_str(), dir, target.c_str());
    bool moved = renamed.has_value() && *renamed == platform::NoReplaceRename::Renamed;
    remove_temporary_if_same(dir, moved ? target : probe.name, identity);
    if (renamed.is_error())
        return renamed.release_error();
    return moved;
}

Result<std::string> protocol_checked_type(int fd, const platform::FilesystemTypes& types)
{
    auto type = TRY(types.type_name(fd));
    // A share mounted through a FUSE SMB client is as much SMB as one of the kernel's client.
    if (platform::is_smb_type_name(type) || (type == "fuseblk" && TRY(platform::is_smb_directory(fd, {}, types))))
        return io_error(IoKind::Unsupported, std::string(kSmbProtocolRequiredText));
    return type;
}

Result<FileIdentity> flush_probe_and_directory(int probe, int dir)
{
    TRY(full_sync(probe));
    TRY(full_sync(dir));
    return identity_of(probe);
}

// What writing the probe's attribute showed. `identity` is set only when the probe was fully
// written and flushed: without it the probe cannot be told from a replacement and is left alone.
struct ProbeWrite {
    enum class Outcome { Written, NoAttribute, WriteFailed } outcome;
    std::optional<FileIdentity> identity;
    std::optional<AppError> error;
};

ProbeWrite write_probe(Probe probe, int dir)
{
    auto set = platform::set_xattr(probe.file.get(), kPublishTokenAttribute, kPublishTokenValue,
                                   platform::XattrMode::Create);
    auto outcome = ProbeWrite::Outcome::Written;
    if (set.is_error()) {
        if (set.error().os_error() != ENOTSUP)
            return {ProbeWrite::Outcome::WriteFailed, std::nullopt, set.release_error()};
        outcome = ProbeWrite::Outcome::NoAttribute;   // a volume without extended attributes
    }
    auto identity = flush_probe_and_directory(probe.file.get(), dir);
    if (identity.is_error())
        return {ProbeWrite::Outcome::WriteFailed, std::nullopt, identity.release_error()};
    return {outcome, identity.value(), std::nullopt};
}

// Reads the attribute back through a fresh open of the same probe.
Result<bool> attribute_confirmed(int dir, const std::string& name, FileIdentity identity)
{
    // Non-blocking: a FIFO put in the probe's place must not stall the open.
    auto reopened = TRY(platform::open_at(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (sys().fstat(reopened.get(), &info) != 0)
        return AppError::io(errno);
    if (!S_ISREG(info.st_mode) || FileIdentity{info.st_dev, info.st_ino} != identity)
        return io_error(IoKind::InvalidData, "ExFAT 能力探针在重新打开时被替换");
    char value[kPublishTokenValue.size()];
    auto attribute = platform::xattr_name(kPublishTokenAttribute);
    ssize_t got = sys().fgetxattr(reopened.get(), attribute.c_str(), value, sizeof value);
    if (got < 0)
        return AppError::io(errno);
    return static_cast<std::size_t>(got) == sizeof value && std::string_view(value, sizeof value) == kPublishTokenValue;
}

Result<void> remove_probe(int dir, const std::string& name, FileIdentity identity)
{
    struct stat info {};
    if (sys().fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return AppError::io(errno);
    if (!S_ISREG(info.st_mode) || FileIdentity{info.st_dev, info.st_ino} != identity)
        return io_error(IoKind::InvalidData, "ExFAT 能力探针在清理前被替换，已保留给人工处理");
    if (sys().unlinkat(dir, name.c_str(), 0) != 0)
        return AppError::io(errno);
    return full_sync(dir);
}

}  // namespace

Result<void> require_supported_storage_protocol(int fd, const platform::FilesystemTypes& types)
{
    TRY(protocol_checked_type(fd, types));
    return {};
}

Result<bool> supports_atomic_publish_handle(int dir, const platform::FilesystemTypes& types)
{
    auto type = TRY(protocol_checked_type(dir, types));
    switch (platform::rename_no_replace_support(type)) {
    case platform::RenameNoReplaceSupport::Supported:
        return true;
    case platform::RenameNoReplaceSupport::Unsupported:
        return false;
    case platform::RenameNoReplaceSupport::Unknown:
        break;
    }
    return probe_rename_no_replace(dir);
}

Result<PublishStrategy> safe_publish_strategy_handle(int dir, const platform::FilesystemTypes& types)
{
    if (TRY(supports_atomic_publish_handle(dir, types)))
        return PublishStrategy::Atomic;

    auto probe = TRY(create_probe(dir));
    auto name = probe.name;
    auto written = write_probe(std::move(probe), dir);   // closes the probe
    if (written.outcome == ProbeWrite::Outcome::WriteFailed)
        return std::move(*written.error);

    // The clean-up runs even when the verification failed; its error counts only after the
    // verification's.
    Result<bool> confirmed = false;
    if (written.outcome == ProbeWrite::Outcome::Written)
        confirmed = attribute_confirmed(dir, name, *written.identity);
    auto removed = remove_probe(dir, name, *written.identity);
    if (confirmed.is_error())
        return confirmed.release_error();
    if (removed.is_error())
        return removed.release_error();
    if (*confirmed)
        return PublishStrategy::Exclusive;
    return io_error(IoKind::Unsupported, "目标文件系统既不支持原子无覆盖发布，也不能建立带恢复标记的独占文件");
}

Result<void> full_sync_directory(const std::filesystem::path& path, const platform::FilesystemTypes& types)
{
    auto dir = TRY(open_directory_by_path(path));
    TRY(require_supported_storage_protocol(dir.get(), types));
    return full_sync(dir.get());
}

Result<bool> create_directory_and_sync_parent(const std::filesystem::path& path)
{
    auto [parent_path, name] = split_parent_and_name(path);
    if (!parent_path)
        return io_error(IoKind::Other, "待创建目录缺少父目录");
    if (!is_plain_name(name))
        return io_error(IoKind::Other, "待创建目录名称无效");
    if (name.find('\0') != std::string::npos)
        return io_error(IoKind::InvalidInput, "待创建目录名称含空字符");

    auto parent = TRY(open_directory_by_path(*parent_path));
    bool created = true;
    if (sys().mkdirat(parent.get(), name.c_str(), 0777) != 0) {
        if (errno != EEXIST)
            return AppError::io(errno);
        created = false;
    }
    TRY(full_sync(parent.get()));
    return created;
}

}  // namespace kelvarin::core
