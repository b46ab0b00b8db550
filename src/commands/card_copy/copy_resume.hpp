#pragma once
// A card copy that did not finish is never continued in place: it is planned again from the
// request stored with its session, against a fresh scan of the card, proved to be the same card,
// and queued as a new task whose session names the one it continues (`retry_of`). Files the
// earlier run already published are found identical at their destinations and skipped.
//
// `resume_interrupted_copy` does this for a session a hard stop left "interrupted" (marking it
// "resumed"); the retry of a failed copy that the task manager no longer holds uses the same
// road with the status "failed" and the mount point stored in the request.

#include "commands/registry/registry.hpp"
#include "store/catalogue/sqlite.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::shell {
class Application;
}

namespace kelvarin::commands {

// What a stopped session holds for a new plan.
struct RecoverableCopy {
    std::string project_id;
    std::string card_id;
    std::string request_text;
    bool operator==(const RecoverableCopy&) const = default;
};

// The session `id` in `status` ("interrupted" or "failed") with a stored request and a record of its
// destinations that reads, while no copy of the same card into the same project is queued or
// running.
Result<RecoverableCopy> load_recoverable_copy(store::Connection& connection, std::string_view id,
                                              std::string_view status);
// Records that the queued session `new_id` continues `origin_id`.
Result<void> persist_copy_retry_origin(store::Connection& connection, std::string_view new_id,
                                       std::string_view origin_id);

// Plans the stopped session `id` (in `expected_status`) again and queues it; the card is looked
// for at `mount_point` when given, else where the stored request says. Answers the new task id.
// The update gate's work lease and the project's lease are taken once the card and the folders
// answered, and held until the copy is queued.
Result<std::string> resume_persisted_copy(shell::Application& app, std::string_view id,
                                          const std::optional<std::string>& mount_point,
                                          std::string_view expected_status);

Result<std::string> resume_interrupted_copy(shell::Application& app, std::string id, std::string mount_point);

void register_copy_resume_commands(CommandRegistry& registry);

}  // namespace kelvarin::commands
