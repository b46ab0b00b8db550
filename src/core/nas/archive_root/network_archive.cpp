#include "core/nas/archive_root/network_archive.hpp"

#include "core/encoding/hashing.hpp"
#include "core/fs/stable_directory_guard.hpp"
#include "core/nas/descriptors.hpp"
#include "core/nas/archive_root/network_journal.hpp"
#include "core/nas/records/network_plan.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

namespace kelvarin::core::nas {

namespace {

using platform::UniqueFd;

// The binding must be one the journal accepts, checked against the parent directory.
Result<void> check_identity(int parent, const JournalBinding& binding)
{
    TRY(NetworkJournal::from_directory(TRY(duplicate(parent)), binding));
    return {};
}

// Creates one marker exclusively, writes it, syncs it and proves the name leads to it. The
// returned read-only descriptor lets the caller check the name once more later.
Result<UniqueFd> install_marker(int root, std::string_view name, std::string_view bytes, std::string_view close_label,
                                IdentityRule rule)
{
    auto written = TRY(create_at(root, name, O_RDWR));
    TRY(regular(written.get(), true));
    TRY(platform::write_all(written.get(), bytes));
    TRY(platform::full_sync(written.get()));
    auto kept = TRY(open_at(root, name, O_RDONLY));
    TRY(same_identity(kept.get(), written.get(), rule));
    auto closed = close_owned_file(std::move(written));
    if (closed.is_error())
        return operation_error(close_label, closed.error());
    return kept;
}

Result<void> require_entries(int root, std::vector<std::string> expected, std::string_view message)
{
    if (TRY(entry_names_at_guard(root)) != expected)
        return invalid_data(std::string(message));
    return {};
}

}  // namespace

std::string NetworkArchive::owner_bytes(const JournalBinding& binding)
{
    OrderedJson json = OrderedJson::object();
    json["schemaVersion"] = 1;
    json["projectId"] = binding.project_id.hyphenated();
    json["sourceRootId"] = binding.source_root_id.hyphenated();
    json["archiveRootId"] = binding.archive_root_id.hyphenated();
    json["targetVolumeId"] = binding.target_volume_id;
    return to_compact_json(json);
}

std::string NetworkArchive::ready_bytes(std::string_view owner)
{
    OrderedJson json = OrderedJson::object();
    json["ownerSha256"] = sha256_hex(owner);
    json["phase"] = "owned";
    json["schemaVersion"] = 1;
    return to_compact_json(json);
}

Result<NetworkArchive> NetworkArchive::create_new_recorded(UniqueFd parent, JournalBinding binding,
                                                           const ClaimRecorder& record)
{
    TRY(check_identity(parent.get(), binding));
    auto rule = TRY(identity_rule_of(parent.get()));
    auto name = archive_root_name(binding);
    TRY(make_directory_at(parent.get(), name));
    auto root = TRY(directory_at(parent.get(), name));
    TRY(require_entries(root.get(), {}, "新归档目录出现了已有内容，停止认领"));
    auto info = TRY(stat_of(root.get()));
    // Nothing goes into the root before the catalogue knows it: a crash from here on leaves a
    // recorded, empty directory that a later run can reopen or refuse, never an unknown one.
    TRY(record({static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)}));
    auto again = TRY(directory_at(parent.get(), name));
    TRY(same_identity(again.get(), root.get(), rule));
    again.reset();
    TRY(require_entries(root.get(), {}, "持久认领期间目录出现内容，停止安装 owner"));

    auto owner = owner_bytes(binding);
    auto owner_kept = TRY(install_marker(root.get(), kOwnerMarkerName, owner, "NAS close 关闭 owner 写句柄", rule));
    NetworkArchive archive(std::move(binding), owner, std::move(parent), std::move(root), rule);
    TRY(archive.revalidate_claim());
    TRY(same_identity(TRY(open_at(archive.root(), kOwnerMarkerName, O_RDONLY)).get(), owner_kept.get(), rule));
    TRY(require_entries(archive.root(), {std::string(kOwnerMarkerName)}, "归属认领期间目录出现其他内容，停止写入"));

    auto ready_kept = TRY(
        install_marker(archive.root(), kReadyMarkerName, ready_bytes(owner), "NAS close 关闭 ready 写句柄", rule));
    TRY(archive.revalidate());
    TRY(same_identity(TRY(open_at(archive.root(), kReadyMarkerName, O_RDONLY)).get(), ready_kept.get(), rule));
    return archive;
}

Result<NetworkArchive> NetworkArchive::open_existing(UniqueFd parent, JournalBinding binding)
{
    TRY(check_identity(parent.get(), binding));
    auto rule = TRY(identity_rule_of(parent.get()));
    auto root = TRY(directory_at(parent.get(), archive_root_name(binding)));
    auto owner = owner_bytes(binding);
    NetworkArchive archive(std::move(binding), std::move(owner), std::move(parent), std::move(root), rule);
    TRY(archive.revalidate());
    return archive;
}

Result<void> NetworkArchive::root_name_is_held() const
{
    auto reopened = TRY(directory_at(parent_.get(), archive_root_name(binding_)));
    // Without trusted numbers this proves only that a folder is there: such clients resolve a held
    // folder by its path anyway, so the markers read through the held descriptor (revalidate)
    // are read from whatever folder the name now leads to, and only the root has them.
    return same_identity(reopened.get(), root_.get(), rule_);
}

Result<void> NetworkArchive::revalidate_claim() const
{
    TRY(root_name_is_held());
    TRY(revalidate_marker(root_.get(), kOwnerMarkerName, owner_bytes_, rule_));
    return root_name_is_held();
}

Result<void> NetworkArchive::revalidate() const
{
    // The name leads to the held root before and after both markers are read: a root swapped
    // while they are read is seen by the second check.
    TRY(root_name_is_held());
    TRY(revalidate_marker(root_.get(), kOwnerMarkerName, owner_bytes_, rule_));
    TRY(revalidate_marker(root_.get(), kReadyMarkerName, ready_bytes(owner_bytes_), rule_));
    return root_name_is_held();
}

Result<OpenedDirectoryIdentity> NetworkArchive::opened_identity() const
{
    TRY(revalidate());
    auto info = TRY(stat_of(root_.get()));
    return OpenedDirectoryIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

Result<void> NetworkArchive::boundary(const Cancel& cancel, const GuardCheck& guard) const
{
    TRY(check_cancel(cancel));
    if (guard) {
        auto checked = guard();
        if (checked.is_error())
            return as_io_other(checked.error());
    }
    TRY(revalidate());
    return check_cancel(cancel);
}

Result<void> revalidate_marker(int root, std::string_view name, std::string_view expected, IdentityRule rule)
{
    auto mismatch = [name](std::string detail) {
        return invalid_data(fmt::format("归档归属不匹配或读取期间被替换 [marker={}, {}]", name, detail));
    };
    // A marker this run has just written can take its server's time after the read, before the
    // look at its second opening.
    return again_while_times_settle([&](bool last) -> Result<bool> {
        auto held = TRY(open_at(root, name, O_RDONLY));
        auto read = TRY(read_while_steady(held.get(), expected.size() + 1));
        if (read.before.size != expected.size())
            return invalid_data("归档归属标记残缺或不匹配");
        auto fresh = TRY(open_at(root, name, O_RDONLY));
        if (read.bytes != expected)
            return mismatch("contentMatches=false");
        if (!read.steady())
            return mismatch(fmt::format("contentMatches=true, before={}, held={}", read.before.text(), read.after.text()));
        auto fresh_stamp = FileStamp::of(TRY(regular(fresh.get(), true)));
        if (fresh_stamp.same_file(read.after, rule))
            return true;
        if (!last && fresh_stamp.only_times_moved(read.after, rule))
            return false;
        return mismatch(fmt::format("contentMatches=true, before={}, held={}, fresh={}", read.before.text(),
                                    read.after.text(), fresh_stamp.text()));
    });
}

}  // namespace kelvarin::core::nas
