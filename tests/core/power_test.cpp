#include "core/power.hpp"

#include "core/log.hpp"
#include "support/answer_within.hpp"
#include "support/fake_logind.hpp"
#include "support/notification_bus.hpp"
#include "support/silent_bus.hpp"
#include "support/test_support.hpp"

#include <csignal>
#include <filesystem>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <sys/stat.h>

using namespace kelvarin;
using namespace kelvarin::core;

namespace {

// Collects what the power module logs for the life of the value.
class PowerLog {
public:
    PowerLog() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64))
    {
        log_target("kelvarin_lib::core::power")->sinks().push_back(sink_);
    }
    ~PowerLog()
    {
        auto& sinks = log_target("kelvarin_lib::core::power")->sinks();
        std::erase(sinks, sink_);
    }
    std::vector<std::string> lines() const { return sink_->last_formatted(); }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

class SleepGuardTest : public ::testing::Test {
protected:
    // Stands where systemd-inhibit stands: records its arguments, tells the fake logind that it
    // holds a lock, then runs the held command.
    std::filesystem::path fake_tool()
    {
        return tool_script("echo \"$@\" > \"" + (dir_ / "args").string() + "\"\necho $$ >> \"" + holders().string() +
                           "\"\nshift 4\nexec \"$@\"\n");
    }
    std::filesystem::path tool_script(const std::string& body)
    {
        auto tool = dir_ / "systemd-inhibit";
        kelvarin::testing::write_file(tool, "#!/bin/sh\n" + body);
        ::chmod(tool.c_str(), 0755);
        return tool;
    }
    std::filesystem::path holders() const { return dir_ / "holders"; }

    kelvarin::testing::TempDir dir_;
};

TEST_F(SleepGuardTest, WithoutABusTheWorkGoesOnAfterOneWarning)
{
    PowerLog log;
    platform::SleepInhibitorSettings settings;
    settings.system_bus_address = "unix:path=" + (dir_ / "no-bus").string();
    settings.inhibit_tool = fake_tool();
    {
        auto guard = SleepGuard::acquire("拷卡", settings);
        EXPECT_FALSE(guard.holds());
    }
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("无法为“拷卡”启动 Linux 防休眠:"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "args")) << "the tool needs the same bus and is not tried";
}

TEST_F(SleepGuardTest, WhenLogindRefusesTheToolHoldsTheLockUntilTheGuardEndsIt)
{
    kelvarin::testing::PrivateSessionBus bus(dir_.path());
    kelvarin::testing::FakeLogind logind(bus.address(), holders());
    PowerLog log;
    platform::SleepInhibitorSettings settings;
    settings.system_bus_address = bus.address();
    settings.inhibit_tool = fake_tool();
    pid_t child = -1;
    {
        auto guard = SleepGuard::acquire("归档", settings);
        ASSERT_TRUE(guard.holds());
        ASSERT_TRUE(guard.inhibitor()->child().has_value());
        child = *guard.inhibitor()->child();
        EXPECT_TRUE(process_exists(child));
        EXPECT_TRUE(kelvarin::testing::eventually([&] { return std::filesystem::exists(dir_ / "args"); }))
            << "the inhibitor's arguments written";
        auto args = kelvarin::testing::read_file(dir_ / "args");
        EXPECT_NE(args.find("--what=sleep:idle --who=Kelvarin --why=Kelvarin: 归档 --mode=block /usr/bin/tail --pid="),
                  std::string::npos)
            << args;
    }
    // Killed and reaped: not even a zombie is left.
    EXPECT_FALSE(process_exists(child));
    EXPECT_TRUE(log.lines().empty());

    // A missing tool: one warning, no lock.
    settings.inhibit_tool = dir_ / "missing-tool";
    auto guard = SleepGuard::acquire("文件传输", settings);
    EXPECT_FALSE(guard.holds());
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("无法为“文件传输”启动 Linux 防休眠:"), std::string::npos);
}

// A tool that ends at once holds nothing (logind refused it too, or it is not the tool it claims
// to be): the work goes on after the one warning instead of counting on a lock that is not there.
TEST_F(SleepGuardTest, AToolThatEndsAtOnceIsNoLock)
{
    kelvarin::testing::PrivateSessionBus bus(dir_.path());
    kelvarin::testing::FakeLogind logind(bus.address(), holders());
    PowerLog log;
    platform::SleepInhibitorSettings settings;
    settings.system_bus_address = bus.address();
    settings.inhibit_tool = tool_script("echo 'Failed to inhibit: Access denied' >&2\nexit 1\n");
    auto guard = SleepGuard::acquire("拷卡", settings);
    EXPECT_FALSE(guard.holds());
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("无法为“拷卡”启动 Linux 防休眠:"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("systemd-inhibit 立即退出，未持有防休眠锁"), std::string::npos) << lines[0];
}

// A system bus that accepts the connection and never answers (stuck after resume): the guard
// gives up after its deadline with the one warning, and the work it guards goes on.
TEST_F(SleepGuardTest, ABusThatNeverAnswersCostsOnlyTheLock)
{
    kelvarin::testing::SilentBus bus(dir_.path());
    PowerLog log;
    platform::SleepInhibitorSettings settings;
    settings.system_bus_address = bus.address();
    settings.inhibit_tool = fake_tool();
    auto held = kelvarin::testing::answer_within<bool>([settings] { return SleepGuard::acquire("拷卡", settings).holds(); });
    ASSERT_TRUE(held.has_value()) << "the sleep guard did not answer on a silent bus";
    EXPECT_FALSE(*held);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("无法为“拷卡”启动 Linux 防休眠:D-Bus 在 5 秒内没有响应"), std::string::npos) << lines[0];
}

// A logind that never answers (stuck after resume) makes both roads wait out their deadline: the
// one warning says who did not answer and for how long, once, in the program's own words.
TEST_F(SleepGuardTest, ALogindThatNeverAnswersIsNamedOnceWithItsDeadline)
{
    kelvarin::testing::PrivateSessionBus bus(dir_.path());
    kelvarin::testing::FakeLogind logind(bus.address(), holders(), kelvarin::testing::FakeLogind::Answers::NeverAnswers);
    PowerLog log;
    platform::SleepInhibitorSettings settings;
    settings.system_bus_address = bus.address();
    settings.inhibit_tool = fake_tool();
    auto held = kelvarin::testing::answer_within<bool>([settings] { return SleepGuard::acquire("拷卡", settings).holds(); });
    ASSERT_TRUE(held.has_value()) << "the sleep guard did not answer while logind is silent";
    EXPECT_FALSE(*held);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string said = "无法为“拷卡”启动 Linux 防休眠:logind 在 5 秒内没有响应";
    EXPECT_NE(lines[0].find(said), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("logind", lines[0].find(said) + said.size()), std::string::npos) << "said twice: " << lines[0];
    EXPECT_EQ(lines[0].find("Timeout was reached"), std::string::npos) << lines[0];
}

}  // namespace
