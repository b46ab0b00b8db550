/*
 * Answers what the `copy_sessions` table knows of a card's earlier copies, and writes nothing to
 * it. `catalogue_card_id` settles which of two fingerprints is the card's id; the look-ups by card
 * match that id exactly, so they need its result, not a fingerprint computed apart. A catalogue
 * error ends a look-up at once and goes back to the caller through `TRY`.
 */
#include "store/card_sessions/card_sessions.hpp"

#include "core/media/card_fingerprint.hpp"

namespace kelvarin::store {

namespace {

Result<bool> card_id_recorded(Connection& connection, std::string_view card_id)
{
    auto query = TRY(connection.prepare("SELECT EXISTS(SELECT 1 FROM copy_sessions WHERE card_id = ?1)"));
    TRY(query.bind_all(card_id));
    // EXISTS yields one row whether or not a session matches, so the answer is in the column, not
    // in whether a row came.
    TRY(query.step());
    return TRY(query.int64(0)) != 0;
}

}  // namespace

Result<std::string> catalogue_card_id(Connection& connection, const std::optional<std::string>& volume_identity,
                                      std::string_view label, std::string_view folder_label, std::uint64_t total_bytes)
{
    auto by_label = core::card_fingerprint(volume_identity, label, total_bytes);
    // Equal labels give equal fingerprints, so no query is needed. Otherwise one session under the
    // label's id settles it, even if older ones have the folder's.
    if (folder_label == label || TRY(card_id_recorded(connection, by_label)))
        return by_label;
    auto by_folder = core::card_fingerprint(volume_identity, folder_label, total_bytes);
    // A card recorded under neither id gets the label's.
    return TRY(card_id_recorded(connection, by_folder)) ? by_folder : by_label;
}

Result<std::optional<std::string>> previous_roll(Connection& connection, std::string_view project_id,
                                                 std::string_view card_id, std::string_view camera_slot)
{
    auto query = TRY(connection.prepare("SELECT roll_name FROM copy_sessions\n"
                                        "         WHERE project_id = ?1 AND card_id = ?2 AND camera_slot = ?3 AND "
                                        "roll_name <> ''\n         ORDER BY started_at DESC LIMIT 1"));
    TRY(query.bind_all(project_id, card_id, camera_slot));
    // No row is an ordinary answer, not an error.
    if (!TRY(query.step()))
        return std::optional<std::string>{};
    return std::optional<std::string>(TRY(query.text(0)));
}

Result<std::vector<std::string>> reserved_rolls(Connection& connection, std::string_view project_id,
                                                std::string_view camera_slot)
{
    // Not limited to one card; the names come in no promised order.
    auto query = TRY(connection.prepare("SELECT DISTINCT roll_name FROM copy_sessions\n"
                                        "         WHERE project_id = ?1 AND camera_slot = ?2 AND roll_name <> ''"));
    TRY(query.bind_all(project_id, camera_slot));
    std::vector<std::string> rolls;
    while (TRY(query.step()))
        rolls.push_back(TRY(query.text(0)));
    return rolls;
}

Result<std::optional<LastCopy>> last_success(Connection& connection, std::string_view card_id)
{
    // `LastCopy` has no way to say the time is missing, so a done session without one is passed
    // over.
    auto query = TRY(connection.prepare("SELECT finished_at, file_count FROM copy_sessions\n"
                                        "         WHERE card_id = ?1 AND status = 'done' AND finished_at IS NOT NULL\n"
                                        "         ORDER BY finished_at DESC LIMIT 1"));
    TRY(query.bind_all(card_id));
    if (!TRY(query.step()))
        return std::optional<LastCopy>{};
    return std::optional<LastCopy>(LastCopy{TRY(query.text(0)), TRY(query.int64(1))});
}

}  // namespace kelvarin::store
