#include "commands/card_copy/interrupted_copies.hpp"

namespace kelvarin::commands {

// Each command holds the catalogue for its one statement only, so neither leaves the async runtime.
Result<core::OrderedJson> interrupted_sessions(State<store::Db> db)
{
    auto connection = TRY(db->lock());
    auto rows = TRY(connection->prepare("SELECT id, project_id, card_label, camera_slot, started_at FROM copy_sessions\n"
                                           "         WHERE status = 'interrupted' ORDER BY started_at DESC LIMIT 20"));
    auto list = core::OrderedJson::array();
    while (TRY(rows.step())) {
        core::OrderedJson session;
        session["id"] = TRY(rows.text(0));
        session["projectId"] = TRY(rows.text(1));
        session["cardLabel"] = TRY(rows.text(2));
        session["cameraSlot"] = TRY(rows.text(3));
        session["startedAt"] = TRY(rows.text(4));
        list.push_back(std::move(session));
    }
    return list;
}

Result<void> dismiss_interrupted(State<store::Db> db, std::optional<std::string> id)
{
    auto connection = TRY(db->lock());
    if (!id) {
        TRY(connection->execute("UPDATE copy_sessions SET status = 'abandoned' WHERE status = 'interrupted'"));
        return {};
    }
    TRY(connection->execute("UPDATE copy_sessions SET status = 'abandoned'\n"
                               "                 WHERE status = 'interrupted' AND id = ?1",
                               *id));
    return {};
}

void register_interrupted_copy_commands(CommandRegistry& registry)
{
    registry.implement("interrupted_sessions", &interrupted_sessions);
    registry.implement("dismiss_interrupted", &dismiss_interrupted);
}

}  // namespace kelvarin::commands
