#include "commands/card_copy/interrupted_copies.hpp"

#include "core/encoding/json.hpp"
#include "tasks/card_copy/dismissed_copy_partials.hpp"

namespace kelvarin::commands {

namespace {

// The destination roots a session stored when it was queued; an unreadable list names none.
std::vector<std::string> stored_destinations(const std::optional<std::string>& text)
{
    std::vector<std::string> paths;
    if (!text)
        return paths;
    auto parsed = core::Json::parse(*text, nullptr, false);
    if (!parsed.is_array())
        return paths;
    for (const auto& path : parsed)
        if (path.is_string())
            paths.push_back(path.get<std::string>());
    return paths;
}

}  // namespace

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
    std::vector<std::pair<std::string, std::vector<std::string>>> dismissed;
    {
        auto connection = TRY(db->lock());
        auto transaction = TRY(connection->begin_immediate());
        auto rows = TRY(connection->prepare("SELECT id, destinations FROM copy_sessions\n"
                                            "         WHERE status = 'interrupted' AND (?1 IS NULL OR id = ?1)"));
        TRY(rows.bind_all(id));
        while (TRY(rows.step()))
            dismissed.emplace_back(TRY(rows.text(0)), stored_destinations(TRY(rows.optional_text(1))));
        rows.reset();
        TRY(connection->execute("UPDATE copy_sessions SET status = 'abandoned'\n"
                                "                 WHERE status = 'interrupted' AND (?1 IS NULL OR id = ?1)",
                                id));
        TRY(transaction.commit());
    }
    // After the catalogue says so: a dismissed copy can no longer be resumed, so its partials are
    // nobody's. Outside the catalogue lock, each destination under its deadline.
    for (const auto& [session, destinations] : dismissed)
        tasks::remove_dismissed_copy_partials(session, destinations);
    return {};
}

void register_interrupted_copy_commands(CommandRegistry& registry)
{
    registry.implement("interrupted_sessions", &interrupted_sessions);
    registry.implement("dismiss_interrupted", &dismiss_interrupted);
}

}  // namespace kelvarin::commands
