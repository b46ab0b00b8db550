#include "tasks/card_copy/dismissed_copy_partials.hpp"

#include "core/deadline_call.hpp"
#include "core/log.hpp"
#include "core/pipeline/recovery/recovery.hpp"
#include "platform/io_error_kind.hpp"
#include "platform/run_fence.hpp"
#include "tasks/card_copy/lost_destination.hpp"
#include "tasks/destination_disk.hpp"

#include <memory>

namespace kelvarin::tasks {

PendingCleanUp remove_dismissed_copy_partials(const store::Db& db, const std::string& id,
                                              const std::vector<std::string>& destinations)
{
    PendingCleanUp pending;
    for (const auto& destination : destinations) {
        // A disk away from where it was mounted is not looked at: its root's folder went with it.
        if (destination_disk_away(db, destination)) {
            pending.absent.push_back(destination);
            continue;
        }
        // Where the record of its disk's mount point is damaged, a missing folder may be its disk
        // away as well as the folder deleted: what the copy left stays recorded until it is known.
        auto unknown = missing_with_its_disk_unknown(db, destination);
        if (unknown.is_error() || *unknown) {
            (unknown.is_error() ? pending.unanswered : pending.unidentified).push_back(destination);
            continue;
        }
        // The clean-up runs under a fence of its own, carried onto the deadline's helper: once the
        // dismissal has answered that this destination did not answer, the helper stuck there
        // removes nothing when its call returns. The copy is then listed as interrupted again, and
        // what it left belongs to whatever comes next (a resume, a later dismissal), not to it.
        // On a volume that publishes in place the scope holds transaction records rather than
        // partial files: they (and a clip cut short under its final name) go first.
        auto fence = std::make_shared<platform::RunFence>();
        auto cleared = [&] {
            platform::ScopedRunFence fenced(fence);
            return core::call_with_deadline<core::pipeline::ScopeLeftovers>(
                destination, core::kStorageDeadline, [id, destination]() {
                    return core::pipeline::clear_finished_scope(destination, id,
                                                                core::pipeline::UnfinishedFile::Removed);
                });
        }();
        if (cleared.is_error()) {
            core::log_target("kelvarin_lib::tasks::runner")
                ->warn("清理已放弃拷卡任务的临时文件失败:{}:{}", destination, cleared.error().message());
            if (platform::io_kind(cleared.error()) == platform::IoKind::TimedOut) {
                fence->give_up();
                pending.unanswered.push_back(destination);
            } else if (auto read_only = turned_read_only_within_deadline(destination);
                       !read_only.is_error() && *read_only) {
                // Whatever step failed first, no later run can write there either: nothing would
                // recover what is left while the disk takes no writes.
                pending.read_only.push_back(destination);
            }
        } else if (cleared->state == core::pipeline::ScopeLeftovers::State::DiskAbsent) {
            pending.absent.push_back(destination);
        }
    }
    return pending;
}

}  // namespace kelvarin::tasks
