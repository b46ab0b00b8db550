#include "tasks/card_copy/dismissed_copy_partials.hpp"

#include "core/deadline_call.hpp"
#include "core/log.hpp"
#include "core/pipeline/recovery/recovery.hpp"
#include "platform/io_error_kind.hpp"

namespace kelvarin::tasks {

PendingCleanUp remove_dismissed_copy_partials(const std::string& id, const std::vector<std::string>& destinations)
{
    PendingCleanUp pending;
    for (const auto& destination : destinations) {
        // On a volume that publishes in place the scope holds transaction records rather than
        // partial files: they (and a clip cut short under its final name) go first.
        auto cleared = core::call_with_deadline<core::pipeline::ScopeLeftovers>(
            destination, core::kStorageDeadline, [id, destination]() {
                return core::pipeline::clear_finished_scope(destination, id, core::pipeline::UnfinishedFile::Removed);
            });
        if (cleared.is_error()) {
            core::log_target("kelvarin_lib::tasks::runner")
                ->warn("清理已放弃拷卡任务的临时文件失败:{}:{}", destination, cleared.error().message());
            if (platform::io_kind(cleared.error()) == platform::IoKind::TimedOut)
                pending.unanswered.push_back(destination);
        } else if (cleared->state == core::pipeline::ScopeLeftovers::State::DiskAbsent) {
            pending.absent.push_back(destination);
        }
    }
    return pending;
}

}  // namespace kelvarin::tasks
