#pragma once
// The title and body of a task's notification, in the four languages. Card copies carry their
// own language in the outbox row and speak of the card (verified? ejected?); every other kind
// names the task and its end in the interface language.

#include "result.hpp"
#include "store/catalogue/sqlite.hpp"
#include "store/notification/notification_outbox.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::tasks {

struct NotificationContent {
    std::string title;
    std::string body;
};

// "en", "ja" and "zh-TW" select their language; anything else simplified Chinese.
enum class NotificationLanguage { ZhCn, ZhTw, En, Ja };
NotificationLanguage notification_language(std::string_view code);

// Content of a file copy, asset import, local or NAS archive event; nothing for a kind or state
// without text.
std::optional<NotificationContent> task_content(std::string_view kind, std::string_view state,
                                                NotificationLanguage language);

// Content of a card-copy event from its copy session's card label, on the locked catalogue
// connection; nothing when the session is gone or the state has no text.
Result<std::optional<NotificationContent>> card_content(store::Connection& connection, const store::OutboxEvent& event);

}  // namespace kelvarin::tasks
