/*
 * Rewrites a small file as a whole: the parent is prepared and opened, unsuitable targets and
 * filesystems are refused, create_temporary makes a fresh file in that same directory, and commit
 * fills it, renames it over the final name and checks the result. The descriptors of the parent
 * stay open throughout, so a directory swapped at its path meanwhile shows up as an identity
 * mismatch. If commit fails, its caller clears up using the identity recorded for the temporary.
 * Leftovers of a killed process are found later by the naming pattern alone, so the pattern and
 * its check must change together.
 */
#include "core/fs/atomic_replace.hpp"

#include "core/fs/anchored_files.hpp"
#include "core/fs/durability.hpp"
#include "core/fs/new_file_creation.hpp"
#include "core/fs/path_resolution.hpp"
#include "core/fs/path_rules.hpp"
#include "core/fs/stable_directory_guard.hpp"
#include "core/encoding/uuid.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

namespace kelvarin::core {

using platform::sys;
using platform::UniqueFd;

namespace {

constexpr int kTemporaryCreateAttempts = 4;
constexpr std::string_view kTemporaryMarker = ".kvtmp-";

// ".<name>.kvtmp-<uuid>" exactly as create_temporary names them, the uuid in its lower-case form.
bool is_replace_temporary_name(std::string_view name)
{
    // Searches from the end because the file's own name may contain the marker. In
    // ".a.kvtmp-<uuid>" the marker sits at 2, the lowest position accepted; at 1 there would be no
    // name between the leading dot and the marker.
    const auto marker = name.rfind(kTemporaryMarker);
    if (name.size() < 2 || name.front() != '.' || marker == std::string_view::npos || marker < 2)
        return false;
    const auto id = name.substr(marker + kTemporaryMarker.size());
    auto parsed = Uuid::parse(id);
    // Comparing the re-rendered form with the text rejects any other spelling the parser may
    // accept, so a user's similar-looking file is not taken for a temporary.
    return parsed.has_value() && parsed->hyphenated() == id;
}

struct Temporary {
    UniqueFd file;
    std::string name;
};

Result<Temporary> create_temporary(int dir, std::string_view file_name, std::string_view label)
{
    // Only a name collision (EEXIST) earns another round, with a new uuid; any other failure ends
    // the call at once, since a different name would not cure it.
    for (int attempt = 0; attempt < kTemporaryCreateAttempts; ++attempt) {
        auto name = fmt::format(".{}.kvtmp-{}", file_name, Uuid::random_v4().hyphenated());
        if (name.find('\0') != std::string::npos)
            return path_rule_violation(label, "临时文件名含有空字节");
        auto created = create_exclusive_at(dir, name);
        if (created.has_value())
            return Temporary{created.release_value(), std::move(name)};
        if (created.error().os_error() != EEXIST)
            return unsafe_open_error(created.error().os_error(), label);
    }
    return AppError::other(fmt::format("{}无法创建安全临时文件", label));
}

// Everything from the first written byte to the proof that the published file is in place.
Result<void> commit(const std::filesystem::path& parent_path, int root, int dir, Temporary& temporary,
                    FileIdentity temporary_identity, const std::string& file_name, std::string_view bytes,
                    std::string_view label, Persistence persistence)
{
    const bool durable = persistence == Persistence::Durable;
    // The order carries the crash guarantee: the bytes are flushed before the rename makes them
    // visible, and the directory after it. Renaming first could leave the final name on an
    // incomplete file after a crash.
    TRY(platform::write_all(temporary.file.get(), bytes));
    if (durable)
        TRY(full_sync(temporary.file.get()));

    struct stat info {};
    // Looks again although the caller already did, because the name may have changed while the
    // temporary was written. ENOENT is fine: the rename then creates the file.
    if (sys().fstatat(dir, file_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return AppError::io(errno);
    } else if (!S_ISREG(info.st_mode)) {
        return path_rule_violation(label, "已存在同名非文件或符号链接");
    }
    // Flags of 0 let the rename replace an existing file in one step. An error returned after this
    // point does not bring the old content back.
    if (sys().renameat2(dir, temporary.name.c_str(), dir, file_name.c_str(), 0) != 0)
        return AppError::io(errno);
    if (durable)
        TRY(full_sync(dir));

    // The rename happened in the directory we hold; make sure that directory is still the one
    // the path names, and the final name still our file, before reporting the publish.
    auto reopened_root = TRY(open_directory_no_follow(parent_path, label));
    if (!TRY(same_directory_identity(reopened_root.get(), root)))
        return path_rule_violation(label, "的根目录在原子发布期间被替换");
    auto walked = TRY(open_relative_directory(root, {}, label));
    if (!TRY(same_directory_identity(walked.get(), dir)))
        return path_rule_violation(label, "的父目录在原子发布期间被替换");
    if (sys().fstatat(dir, file_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return AppError::io(errno);
    // A rename keeps the inode, so the final name must now show the device and inode recorded for
    // the temporary; a different pair means someone else's file took the name.
    if (!S_ISREG(info.st_mode) || FileIdentity{info.st_dev, info.st_ino} != temporary_identity)
        return path_rule_violation(label, "的正式文件在原子发布期间被替换");
    return {};
}

}  // namespace

Result<void> atomic_write_with_fixed_parent(const std::filesystem::path& final_path, std::string_view bytes,
                                            std::string_view label, const platform::FilesystemTypes& types)
{
    return atomic_write_with_fixed_parent(final_path, bytes, label, Persistence::Durable, types);
}

Result<void> atomic_write_with_fixed_parent(const std::filesystem::path& final_path, std::string_view bytes,
                                            std::string_view label, Persistence persistence,
                                            const platform::FilesystemTypes& types)
{
    auto [parent_path, file_name] = split_parent_and_name(final_path);
    if (!parent_path || !is_plain_name(file_name))
        return path_rule_violation(label, "缺少父目录或有效文件名");
    // Must come before the opens below, which need the parent to exist.
    TRY(prepare_output_path_with_root_policy(*parent_path, file_name, label, true, nullptr));

    struct stat info {};
    if (sys().fstatat(AT_FDCWD, final_path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return AppError::io(errno);
    } else if (S_ISLNK(info.st_mode)) {
        return path_rule_violation(label, "已存在同名符号链接");
    } else if (!S_ISREG(info.st_mode)) {
        return path_rule_violation(label, "已存在同名非文件路径");
    }

    auto root = TRY(open_directory_no_follow(*parent_path, label));
    auto dir = TRY(open_relative_directory(root.get(), {}, label));
    if (file_name.find('\0') != std::string::npos)
        return path_rule_violation(label, "含有空字节");

    // Settled before a temporary is created, so a refused volume gets none.
    auto strategy = TRY(safe_publish_strategy_handle(dir.get(), types));
    if (strategy == PublishStrategy::Exclusive)
        return AppError::other(
            fmt::format("{}位于 ExFAT 等不支持安全替换的文件系统；请改用独占新建或不可变版本文件", label));

    auto temporary = TRY(create_temporary(dir.get(), file_name, label));
    auto temporary_identity = TRY(identity_of(temporary.file.get()));
    auto committed =
        commit(*parent_path, root.get(), dir.get(), temporary, temporary_identity, file_name, bytes, label, persistence);
    // The identity was copied out earlier, so the cleanup can still compare it once the descriptor
    // is closed.
    temporary.file.reset();
    if (committed.is_error())
        remove_temporary_if_same(dir.get(), temporary.name, temporary_identity);
    return committed;
}

Result<std::size_t> remove_stale_replace_temporaries(const std::filesystem::path& directory)
{
    auto dir = TRY(platform::open_at(AT_FDCWD, directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::size_t removed = 0;
    for (const auto& name : TRY(entry_names_at_guard(dir.get()))) {
        if (!is_replace_temporary_name(name))
            continue;
        struct stat entry {};
        // An entry that has vanished or is not a regular file is passed over, whereas a failed
        // unlink ends the sweep with an error and earlier removals stand.
        if (sys().fstatat(dir.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(entry.st_mode))
            continue;
        if (sys().unlinkat(dir.get(), name.c_str(), 0) != 0)
            return AppError::io(errno);
        ++removed;
    }
    // One flush covers all the removals; a sweep that removed nothing skips it.
    if (removed > 0)
        TRY(full_sync(dir.get()));
    return removed;
}

}  // namespace kelvarin::core
