// The notification permission the page asks for as it loads, on a session bus that accepts the
// connection and never answers: the answer comes within the page's two seconds, as "unknown".

#include "platform/desktop/system_notifications.hpp"

#include "support/answer_within.hpp"
#include "support/environment_override.hpp"
#include "support/silent_bus.hpp"
#include "support/test_support.hpp"

using namespace kelvarin;

namespace {

TEST(SystemNotificationPermission, ASilentSessionBusIsAnsweredWithinThePagesTwoSeconds)
{
    kelvarin::testing::TempDir dir;
    kelvarin::testing::SilentBus silent(dir.path());
    kelvarin::testing::EnvironmentOverride session("DBUS_SESSION_BUS_ADDRESS", silent.address());
    auto notifications = std::make_shared<platform::SystemNotifications>("Kelvarin");
    auto state = kelvarin::testing::answer_within<std::string>(
        [notifications] {
            auto permission = notifications->permission();
            return permission.is_error() ? permission.error().message() : permission->authorization;
        },
        std::chrono::seconds(2));
    ASSERT_TRUE(state.has_value()) << "the permission was not answered within two seconds";
    EXPECT_EQ(*state, "unknown");
}

}  // namespace
