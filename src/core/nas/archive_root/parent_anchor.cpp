#include "core/nas/archive_root/parent_anchor.hpp"

#include "core/nas/descriptors.hpp"
#include "core/nas/archive_root/network_journal.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <fcntl.h>

namespace kelvarin::core::nas {

std::string parent_anchor_name(const JournalBinding& binding)
{
    return ".kelvarin-nas-parent-" + binding.archive_root_id.hyphenated() + ".json";
}

std::string parent_anchor_bytes(const JournalBinding& binding)
{
    OrderedJson inner = OrderedJson::object();
    inner["archiveRootId"] = binding.archive_root_id.hyphenated();
    inner["attemptId"] = binding.attempt_id.hyphenated();
    inner["projectId"] = binding.project_id.hyphenated();
    inner["sourceRootId"] = binding.source_root_id.hyphenated();
    inner["targetVolumeId"] = binding.target_volume_id;
    OrderedJson json = OrderedJson::object();
    json["binding"] = std::move(inner);
    json["schemaVersion"] = 1;
    return to_compact_json(json);
}

Result<void> verify_parent_anchor(int target_parent, const NetworkPlan& plan, AnchorUse use)
{
    TRY(NetworkJournal::from_directory(TRY(duplicate(target_parent)), plan.binding));
    auto rule = TRY(identity_rule_of(target_parent));
    auto name = parent_anchor_name(plan.binding);
    auto bytes = parent_anchor_bytes(plan.binding);
    if (use == AnchorUse::Create) {
        // Proven only once the writing descriptor is closed, like an anchor found: a share's
        // server gives a written file its own time when the write ends (Samba when the handle
        // closes, which GVfs does at the first read through it), so stamps taken around a read
        // while the write is open can differ with nothing else touching the file.
        auto written = TRY(create_at(target_parent, name, O_RDWR));
        TRY(regular(written.get(), true));
        TRY(platform::write_all(written.get(), bytes));
        TRY(platform::full_sync(written.get()));
        TRY(close_owned_file(std::move(written)));
    }
    auto file = TRY(use == AnchorUse::Recheck ? open_at(target_parent, name, O_RDONLY)
                                              : reopen_for_update(target_parent, name, false));
    auto read = TRY(read_while_steady(file.get(), bytes.size() + 1));
    if (read.before.size != bytes.size())
        return invalid_data("NAS 父目录标记残缺，不能自动恢复");
    if (read.bytes != bytes || !read.steady())
        return invalid_data("NAS 父目录标记不匹配");
    TRY(same_identity(TRY(open_at(target_parent, name, O_RDONLY)).get(), file.get(), rule));
    if (use == AnchorUse::Recheck)
        return {};
    TRY(platform::full_sync(file.get()));
    TRY(same_identity(TRY(open_at(target_parent, name, O_RDONLY)).get(), file.get(), rule));
    return {};
}

}  // namespace kelvarin::core::nas
