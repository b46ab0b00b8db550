#pragma once
// The two commands that take a card from the ingest page into the queue: `plan_copy` previews a
// copy from a cached or fresh scan, `start_copy` proves the card unchanged since that preview,
// plans again, claims the backup directory, stores the queued session and submits the job.

#include "commands/registry/registry.hpp"
#include "core/ownership/owner_claim_emptiness.hpp"
#include "tasks/card_copy/copy_job.hpp"
#include "tasks/card_copy/copy_plan_build.hpp"
#include "tasks/card_copy/copy_request.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::shell {
class Application;
}

namespace kelvarin::store {
class Db;
}

namespace kelvarin::commands {

// The first look at every folder a copy's preflight works in (the card, the project's folder, the
// backup folder), each bounded by the storage deadline: a card or share that stopped answering is
// named at once instead of holding the preflight gate that every other card copy waits for. Run
// before the gate is taken.
Result<void> ensure_copy_storage_answers(const store::Db& db, const tasks::CopyRequest& request);

// A retry of a copy whose project folder is gone from its place is refused, saying so: the project
// is its folder with its records, so a retry takes it back where it was or not at all. Every retry
// road (the task still held, one read back after a restart) asks this before anything else looks
// at the folder, whose bare refusal would say nothing of what to do.
Result<void> refuse_retry_without_project_folder(const std::filesystem::path& project_folder);
// What that refusal says, for a project folder gone from its place or whose disk is away; nothing
// while the folder is there. It looks at the folder without a bound: ask its disk to answer first.
std::optional<std::string> missing_project_folder_refusal(const std::filesystem::path& project_folder);

// Claims destination 1 as the project's backup target and keeps its guard in the job; a job
// with one destination has no backup. `leftovers`: what the copy a retry retries left of its own
// in that folder once it had lost it (stopped_copy_leftovers.hpp), not counted as content.
Result<void> attach_backup_target_ownership(store::Connection& connection, tasks::CopyJob& job,
                                            const core::OwnLeftovers& leftovers = {});
// Stores the job's session row as 'queued' with the request in its stored form.
Result<void> persist_queued_copy(store::Connection& connection, const tasks::CopyJob& job,
                                 const tasks::CopyRequest& request);
// The same row with a request already in its stored form (a retry keeps the failed copy's text).
Result<void> persist_queued_copy_with_request_text(store::Connection& connection, const tasks::CopyJob& job,
                                                   std::string_view request_json);

Result<core::OrderedJson> plan_copy(shell::Application& app, tasks::CopyRequest req, std::optional<std::string> scan_id);
Result<std::string> start_copy(shell::Application& app, tasks::CopyRequest req, std::optional<std::string> scan_digest,
                               std::optional<std::string> expected_card_id);

void register_copy_commands(CommandRegistry& registry);

}  // namespace kelvarin::commands
