/*
 * Looks up one outbox row by its key over a fresh connection, and polls that lookup until the
 * status matches or time runs out.
 */
#include "support/outbox_status.hpp"

#include "store/catalogue/db.hpp"
#include "support/test_support.hpp"

#include <chrono>

namespace kelvarin::testing {

std::string outbox_status(const std::filesystem::path& data_directory, std::string_view event_key)
{
    // Opened anew for each lookup, so a catalogue that does not exist yet is an empty answer and
    // the next poll tries again.
    auto connection = store::Connection::open(data_directory / store::kCatalogueFileName, store::OpenMode::ReadOnly);
    if (connection.is_error())
        return "";
    auto select = connection->prepare("SELECT status FROM local_notification_outbox WHERE event_key=?1");
    if (select.is_error() || select->bind_all(event_key).is_error() || !*select->step())
        return "";
    return *select->text(0);
}

std::string wait_for_outbox_status(const std::filesystem::path& data_directory, std::string_view event_key,
                                   std::string_view status)
{
    // Kept outside the poll so a timeout still returns the last status seen.
    std::string last;
    eventually(
        [&] {
            last = outbox_status(data_directory, event_key);
            return last == status;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(100));
    return last;
}

}  // namespace kelvarin::testing
