#include "platform/desktop/bus_connection.hpp"

#include "support/answer_within.hpp"
#include "support/notification_bus.hpp"
#include "support/silent_bus.hpp"
#include "support/test_support.hpp"

using namespace kelvarin;
using namespace std::chrono_literals;

namespace {

// A bus that accepts the connection and never answers the handshake: the open gives up at its
// limit with the text that says so, instead of holding its caller.
TEST(BusConnection, ABusThatNeverAnswersFailsAtTheLimit)
{
    kelvarin::testing::TempDir dir;
    kelvarin::testing::SilentBus silent(dir.path());
    auto opened = kelvarin::testing::answer_within<std::string>([address = silent.address()] {
        auto bus = platform::open_private_bus(address, 300ms);
        return bus.is_error() ? bus.error().message() : std::string("connected");
    });
    ASSERT_TRUE(opened.has_value()) << "opening a silent bus did not answer";
    EXPECT_EQ(*opened, "D-Bus 在 1 秒内没有响应");

    auto missing = platform::open_private_bus("unix:path=" + (dir / "no-bus").string(), 300ms);
    ASSERT_TRUE(missing.is_error());
    EXPECT_NE(missing.error().message(), "D-Bus 在 1 秒内没有响应") << "a refused connection is not a silent one";

    kelvarin::testing::PrivateSessionBus bus(dir.path());
    auto connected = platform::open_private_bus(bus.address());
    ASSERT_OK(connected);
    EXPECT_FALSE(g_dbus_connection_is_closed(connected->get()));
}

}  // namespace
