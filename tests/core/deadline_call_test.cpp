#include "core/deadline_call.hpp"

#include "platform/io_error_kind.hpp"
#include "support/stoppable_mount.hpp"
#include "support/test_support.hpp"

#include <fmt/format.h>
#include <future>
#include <sys/stat.h>
#include <sys/statvfs.h>

using namespace kelvarin;
using namespace std::chrono_literals;
using kelvarin::testing::StoppableMount;
using kelvarin::testing::TempDir;
using kelvarin::testing::wait_for_calls_stuck_on_fuse;

namespace {

Result<int> stat_mode(const std::filesystem::path& path)
{
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0)
        return AppError::io(errno);
    return static_cast<int>(info.st_mode);
}

TEST(DeadlineCall, AnswersTheWorksResultWhenItFinishesInTime)
{
    TempDir temp;
    auto answer = core::call_with_deadline<int>("here", 2000ms, [&] { return stat_mode(temp.path()); });
    ASSERT_OK(answer);
    EXPECT_TRUE(S_ISDIR(*answer));
    auto missing = core::call_with_deadline<int>("here", 2000ms, [&] { return stat_mode(temp / "missing"); });
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(platform::io_kind(missing.error()), platform::IoKind::NotFound);
}

// A mount whose daemon is stopped makes stat and statvfs wait in the kernel: the caller gets a
// timed-out error instead, a second call for the same mount does not start another waiting
// thread, and once the mount answers again calls go through.
TEST(DeadlineCall, AStoppedMountReadsAsTimedOutWithoutHangingTheCaller)
{
    TempDir temp;
    StoppableMount mount(temp / "share");
    if (!mount.ready())
        GTEST_SKIP() << mount.why_not();
    const std::string key = mount.path().string();
    ASSERT_OK(core::call_with_deadline<int>(key, 5000ms, [&] { return stat_mode(mount.path() / "dir"); }));

    mount.stop();
    // A name never looked up before: the kernel's attribute cache cannot answer for the daemon.
    auto hung = core::call_with_deadline<int>(key, 300ms, [&] { return stat_mode(mount.path() / "fresh"); });
    ASSERT_TRUE(hung.is_error());
    EXPECT_EQ(platform::io_kind(hung.error()), platform::IoKind::TimedOut);
    EXPECT_EQ(hung.error().message(), "文件操作失败:存储位置 " + key + " 在 1 秒内没有响应，请检查它所在的磁盘或共享");

    // Another path on the same mount waits behind the stuck call too: no second thread is
    // started for the share.
    for (const auto& other : {key, (mount.path() / "elsewhere" / "deeper").string()}) {
        bool started = false;
        auto again = core::call_with_deadline<int>(other, 300ms, [&]() -> Result<int> {
            started = true;
            return 0;
        });
        EXPECT_TRUE(again.is_error()) << other;
        EXPECT_FALSE(started) << other;
        // Answered at once: the text does not claim a wait nobody made.
        EXPECT_EQ(again.error().message(), "文件操作失败:存储位置 " + other + " 所在的磁盘或共享仍没有响应，请检查它");
    }

    mount.resume();
    Result<int> back = AppError::other("not yet");
    for (int i = 0; i < 100 && back.is_error(); ++i) {
        back = core::call_with_deadline<int>(key, 2000ms, [&] { return stat_mode(mount.path() / "dir"); });
        if (back.is_error())
            std::this_thread::sleep_for(50ms);
    }
    EXPECT_OK(back);
}

// A share reached through a link on another file system: the call that hangs marks the share, so
// the file system holding the link still answers, and every way onto the share waits behind the
// one stuck call.
TEST(DeadlineCall, AShareReachedThroughALinkMarksTheShareNotTheFileSystemOfTheLink)
{
    TempDir temp;
    StoppableMount mount(temp / "share");
    if (!mount.ready())
        GTEST_SKIP() << mount.why_not();
    std::filesystem::create_directory_symlink(mount.path(), temp / "nas");
    std::filesystem::create_directory(temp / "work");
    ASSERT_OK(core::call_with_deadline<int>((temp / "nas").string(), 5000ms, [&] { return stat_mode(temp / "nas" / "dir"); }));

    mount.stop();
    auto hung = core::call_with_deadline<int>((temp / "nas" / "fresh").string(), 300ms,
                                              [&] { return stat_mode(temp / "nas" / "fresh"); });
    ASSERT_TRUE(hung.is_error());
    EXPECT_EQ(platform::io_kind(hung.error()), platform::IoKind::TimedOut);

    // The folder beside the link, on the link's own file system, still answers.
    auto beside = core::call_with_deadline<int>((temp / "work").string(), 5000ms, [&] { return stat_mode(temp / "work"); });
    ASSERT_OK(beside);
    EXPECT_TRUE(S_ISDIR(*beside));
    // The share, by its own path or through the link, is not asked again while the call is stuck.
    for (const auto& onto : {(temp / "nas" / "other").string(), (mount.path() / "dir").string()}) {
        bool started = false;
        auto again = core::call_with_deadline<int>(onto, 2000ms, [&]() -> Result<int> {
            started = true;
            return 0;
        });
        EXPECT_TRUE(again.is_error()) << onto;
        EXPECT_FALSE(started) << onto;
    }

    mount.resume();
    Result<int> back = AppError::other("not yet");
    for (int i = 0; i < 100 && back.is_error(); ++i) {
        back = core::call_with_deadline<int>((temp / "nas").string(), 2000ms, [&] { return stat_mode(temp / "nas" / "dir"); });
        if (back.is_error())
            std::this_thread::sleep_for(50ms);
    }
    EXPECT_OK(back);
}

// Callers that arrive together at a share that stopped answering wait on the one look in flight
// there: one thread is stuck on the share, however many asked, and each caller is answered.
TEST(DeadlineCall, CallersArrivingTogetherAtAStoppedShareShareOneLook)
{
    TempDir temp;
    StoppableMount mount(temp / "share");
    if (!mount.ready())
        GTEST_SKIP() << mount.why_not();
    mount.stop();
    constexpr int kCallers = 20;
    std::vector<std::future<Result<int>>> calls;
    for (int i = 0; i < kCallers; ++i) {
        const auto path = mount.path() / fmt::format("clip{}", i);
        calls.push_back(std::async(std::launch::async, [path] {
            return core::call_with_deadline<int>(path.string(), 2000ms, [path] { return stat_mode(path); });
        }));
    }
    for (auto& call : calls) {
        auto answered = call.get();
        ASSERT_TRUE(answered.is_error());
        EXPECT_EQ(platform::io_kind(answered.error()), platform::IoKind::TimedOut);
    }
    EXPECT_TRUE(wait_for_calls_stuck_on_fuse(::getpid(), std::chrono::seconds(30), 1));
    EXPECT_FALSE(wait_for_calls_stuck_on_fuse(::getpid(), std::chrono::seconds(1), 2))
        << "more than one thread was put on the stopped share";
    mount.resume();
}

}  // namespace
