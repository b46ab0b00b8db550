#include "tasks/archive/interrupted_archive_files.hpp"

#include "core/archive/archive_target.hpp"
#include "core/deadline_call.hpp"
#include "core/encoding/json.hpp"
#include "core/log.hpp"
#include "core/pipeline/recovery/interrupted_run_files.hpp"
#include "store/catalogue/sqlite.hpp"
#include "store/interrupted_runs/told_leftovers.hpp"

#include <algorithm>
#include <filesystem>

namespace kelvarin::tasks::archive {

namespace {

auto logger() { return core::log_target("kelvarin_lib::tasks::archive"); }

struct Stored {
    std::string snapshot_json;
    std::string project_root;
};

Result<std::optional<Stored>> stored_attempt(const store::Db& db, const std::string& id)
{
    auto connection = TRY(db.lock());
    auto row = TRY(connection->prepare("SELECT a.snapshot_json, p.root_path FROM archive_attempts a "
                                       "JOIN projects p ON p.id = a.project_id WHERE a.id = ?1 AND a.state = 'interrupted'"));
    TRY(row.bind_all(id));
    if (!TRY(row.step()))
        return std::optional<Stored>();
    return std::optional<Stored>(Stored{TRY(row.text(0)), TRY(row.text(1))});
}

// The sentences for the files the attempt `id` left in its archive folder (none when it left none).
Result<std::vector<std::string>> files_left(const std::string& id, const Stored& stored)
{
    auto snapshot = TRY(core::parse_ordered_json_strict(stored.snapshot_json));
    auto target = snapshot.find("targetDir");
    if (target == snapshot.end() || !target->is_string())
        return std::vector<std::string>();
    const std::filesystem::path selected = target->get<std::string>();
    // The archive folder is found as the run found it, below the target the user selected, which
    // is looked at within the deadline like the folder itself.
    const std::filesystem::path project_root = stored.project_root;
    auto archive_dir = TRY(core::call_with_deadline<std::filesystem::path>(
        selected.string(), core::kStorageDeadline,
        [project_root, selected] { return core::archive::checked_archive_target(project_root, selected); }));
    return core::pipeline::files_left_by_interrupted_run(archive_dir, id);
}

// Stores what the look found in the attempt's end, in place of what an earlier start told; an
// attempt no longer interrupted has its told sentences forgotten.
Result<void> store_message(const store::Db& db, const std::string& id, const core::pipeline::LeftByInterruptedRun& left)
{
    auto connection = TRY(db.lock());
    auto transaction = TRY(connection->begin_immediate());
    auto row = TRY(connection->prepare("SELECT snapshot_json FROM archive_attempts WHERE id = ?1 AND state = 'interrupted'"));
    TRY(row.bind_all(id));
    if (!TRY(row.step())) {
        row.reset();
        TRY(store::remember_told_leftovers(*connection, store::InterruptedRun::LocalArchive, id, ""));
        return transaction.commit();
    }
    auto snapshot = TRY(core::parse_ordered_json_strict(TRY(row.text(0))));
    row.reset();
    // The interrupted end says first that the result is not confirmed, then what was left.
    auto message = snapshot.find("message");
    const auto said = message != snapshot.end() && message->is_string() ? message->get<std::string>() : std::string();
    const auto before = TRY(store::told_leftovers(*connection, store::InterruptedRun::LocalArchive, id));
    const auto now = core::pipeline::sentences_to_tell(left, before);
    const auto retold = core::pipeline::retold_message(said, before, now);
    if (retold != said) {
        snapshot["message"] = retold;
        TRY(connection->execute("UPDATE archive_attempts SET snapshot_json = ?2 WHERE id = ?1", id,
                                core::to_compact_json(snapshot)));
    }
    TRY(store::remember_told_leftovers(*connection, store::InterruptedRun::LocalArchive, id, now));
    return transaction.commit();
}

}  // namespace

void tell_files_left_by_interrupted_archives(const store::Db& db, const std::vector<std::string>& ids)
{
    // Those this start marked interrupted, and those an earlier start told of: their texts must say
    // what is left now.
    auto attempts = ids;
    auto told = [&]() -> Result<std::vector<std::string>> {
        auto connection = TRY(db.lock());
        return store::runs_with_told_leftovers(*connection, store::InterruptedRun::LocalArchive);
    }();
    if (told.is_error())
        logger()->warn("没能读取中断的本地归档说过的文件：{}", told.error().message());
    else
        for (auto& id : *told)
            if (std::find(attempts.begin(), attempts.end(), id) == attempts.end())
                attempts.push_back(std::move(id));
    for (const auto& id : attempts) {
        auto stored = stored_attempt(db, id);
        if (stored.is_error()) {
            logger()->warn("没能读取中断的本地归档 {}：{}", id, stored.error().message());
            continue;
        }
        // An attempt no longer interrupted is not looked at; its told sentences are forgotten below.
        core::pipeline::LeftByInterruptedRun left;
        if (*stored) {
            auto found = files_left(id, **stored);
            if (found.is_error()) {
                logger()->warn("没能查看中断的本地归档 {} 留下的文件：{}", id, found.error().message());
                left.every_destination_answered = false;
            } else {
                left.texts = found.release_value();
            }
        }
        if (auto stored_now = store_message(db, id, left); stored_now.is_error())
            logger()->warn("中断的本地归档 {} 留下的文件没有记下：{}", id, stored_now.error().message());
    }
}

}  // namespace kelvarin::tasks::archive
