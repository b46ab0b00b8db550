#pragma once
// The check made before a transfer starts, runs or is retried: every source, source directory
// and destination root must still be the one planned, and each destination volume must have
// room for what is still to be copied to it. It only reads.

#include "core/transfer/transfer_plan.hpp"
#include "result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::core::transfer {

// The persistent identity of the volume holding a path (`label` names it in messages).
using VolumeIdentityLookup = std::function<Result<std::string>(const std::filesystem::path&, std::string_view label)>;
// The bytes an unprivileged writer may still put on the volume holding a path.
using FreeSpaceLookup = std::function<Result<std::uint64_t>(const std::filesystem::path&)>;

struct VolumeLookups {
    VolumeIdentityLookup volume_identity;
    FreeSpaceLookup free_bytes;
};
// The machine's own volume identity and statvfs.
VolumeLookups system_volume_lookups();

// `required` holds one byte count per root (zeros check identities only). Sources must match
// in every identity field ("来源目录已变化，请重新预检：{path}", "来源已变化，请重新预检：{path}"),
// roots in device, inode, kind and volume ("目的地身份已变化，请重新预检"); roots on one volume
// share its free space ("目的地存储卷空间不足").
Result<void> revalidate_pending(const TransferPlan& plan, const std::vector<std::uint64_t>& required,
                                const VolumeLookups& volumes);

// The first look at every source the user chose and every destination of a plan made earlier, each
// bounded by the storage deadline, before anything reads them: a share that stopped answering is
// named ("传输来源 …" or "传输目的地 … 在 8 秒内没有响应…") and marked stuck, so what would read
// it next answers at once instead of waiting without end.
Result<void> look_at_plan_folders(const TransferPlan& plan);

// `revalidate_pending` for a command's thread, answering the plan it was given: sources and
// destinations are each checked as a bounded walk, which goes on while every folder and file
// answers within the storage deadline. A share that stops answering between the command's first
// look and this check ends it naming the folder it was stuck at ("传输来源 …" or "传输目的地 … 在
// 8 秒内没有响应…") and marks its mount stuck, instead of holding the command (and the locks and
// leases it holds) without end; the plan then stays with the check that is still waiting.
Result<TransferPlan> revalidated_with_deadline(TransferPlan plan, const std::vector<std::uint64_t>& required,
                                               const VolumeLookups& volumes);

}  // namespace kelvarin::core::transfer
