#include "tasks/network_archive/storage_proof.hpp"

#include "core/deadline_call.hpp"
#include "core/fs/anchored_files.hpp"
#include "core/fs/stable_directory_guard.hpp"
#include "platform/volumes/smb_mounts.hpp"
#include "platform/unique_fd.hpp"

#include <fcntl.h>

namespace kelvarin::tasks::network_archive {

namespace fs = std::filesystem;

Result<std::string> target_protocol(const fs::path& path, const platform::FilesystemTypes& types,
                                    std::chrono::milliseconds limit)
{
    // The helper thread may outlive this call when the share hangs: it owns copies of what it reads.
    auto types_ptr = &types;   // the type sources live as long as the process or the test that made them
    return core::call_with_deadline<std::string>(path.string(), limit, [path, types_ptr]() -> Result<std::string> {
        auto fd = TRY(core::open_directory_no_follow(path));
        return TRY(platform::is_smb_directory(fd.get(), path, *types_ptr)) ? "smb" : "local";
    });
}

Result<StorageProof> network_proof(const fs::path& source, const fs::path& target, const platform::FilesystemTypes& types,
                                   const platform::DiskFacts& facts)
{
    if (TRY(target_protocol(target, types)) != "smb")
        return AppError::other("NAS 任务当前仅支持 SMB，其他存储继续使用原协议");
    auto facts_ptr = &facts;
    return core::call_with_deadline<StorageProof>(target.string(), core::kStorageDeadline, [source, target, facts_ptr] {
        return StorageProof::prepare(source, target, *facts_ptr);
    });
}

Result<void> pin_matches(int descriptor, const fs::path& path)
{
    auto fresh = TRY(core::open_directory_no_follow(path));
    if (!TRY(core::same_directory_identity(descriptor, fresh.get())))
        return AppError::other("NAS 任务的目录路径已被替换");
    return {};
}

}  // namespace kelvarin::tasks::network_archive
