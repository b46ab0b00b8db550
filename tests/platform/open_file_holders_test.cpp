// Which other process holds a file open, asked while another process holds files on a share
// that stopped answering: the question reads the kernel's tables and waits on no file system.

#include "platform/open_file_holders.hpp"
#include "support/stoppable_mount.hpp"
#include "support/test_support.hpp"

#include <fcntl.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kelvarin;
using namespace kelvarin::testing;
namespace fs = std::filesystem;

namespace {

// A child that opens `paths`, says so on a pipe, and holds them until its end of the other pipe closes.
class Holder {
public:
    explicit Holder(const std::vector<fs::path>& paths)
    {
        int ready[2], release[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(release), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(release[1]);
            for (const auto& path : paths)
                if (::open(path.c_str(), O_RDONLY) < 0)
                    ::_exit(1);
            char byte = 'x';
            (void)!::write(ready[1], &byte, 1);
            (void)!::read(release[0], &byte, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char byte = 0;
        holding_ = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~Holder()
    {
        ::close(release_);
        ::waitpid(pid_, nullptr, 0);
    }
    bool holding() const { return holding_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool holding_ = false;
};

TEST(OpenFileHolders, AFileHeldByAnotherProcessIsFoundAndOneNobodyHoldsIsNot)
{
    TempDir dir;
    const auto held = dir / "kelvarin.db";
    const auto alone = dir / "other.db";
    std::ofstream(held) << "x";
    std::ofstream(alone) << "y";
    {
        Holder holder({held});
        ASSERT_TRUE(holder.holding());
        EXPECT_TRUE(platform::file_open_in_another_process(held));
        EXPECT_FALSE(platform::file_open_in_another_process(alone));
    }
    EXPECT_FALSE(platform::file_open_in_another_process(held)) << "the holder has ended";
}

TEST(OpenFileHolders, AProcessHoldingAFileOnAStoppedShareDoesNotHoldUpTheQuestion)
{
    TempDir dir;
    fs::create_directories(dir / "backing");
    std::ofstream(dir / "backing" / "clip.mov") << "clip";
    StoppableMount share(dir / "share", KELVARIN_TEST_STALLING_FS, {(dir / "backing").string(), "-"}, "stalling");
    if (!share.ready())
        GTEST_SKIP() << share.why_not();
    const auto catalogue = dir / "kelvarin.db";
    std::ofstream(catalogue) << "x";
    Holder holder({share.path() / "clip.mov", catalogue});
    ASSERT_TRUE(holder.holding());
    share.stop();
    auto asked = std::async(std::launch::async, [&] { return platform::file_open_in_another_process(catalogue); });
    const bool answered = asked.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    share.resume();   // a question that hung ends now, and the test with it
    ASSERT_TRUE(answered) << "the question waited on the stopped share";
    EXPECT_TRUE(asked.get());
}

}  // namespace
