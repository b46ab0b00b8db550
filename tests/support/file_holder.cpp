/*
 * Forks a child that opens the files and then blocks on a pipe: one byte comes back when it holds
 * them all, and end of file on the other pipe tells it to let go.
 */
#include "support/file_holder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvarin::testing {

FileHolder::FileHolder(const std::vector<std::filesystem::path>& paths, Hold hold)
{
    // Close-on-exec: a program the test starts later keeps no end of them, so letting go is heard.
    int ready[2];
    int release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return;
    if (::pipe2(release, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    pid_ = ::fork();
    // The child first drops its own copy of the write end, or its read below would never see end
    // of file.
    if (pid_ == 0) {
        ::close(release[1]);
        for (const auto& path : paths) {
            const int fd = ::open(path.c_str(), hold == Hold::Lock ? O_RDWR : O_RDONLY);
            if (fd < 0 || (hold == Hold::Lock && ::flock(fd, LOCK_EX) != 0))
                ::_exit(1);
        }
        char byte = 'y';
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char byte = 0;
    // A child that failed exits without writing, so the read returns 0 and `holding_` stays false.
    holding_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
}

FileHolder::~FileHolder() { end(); }

void FileHolder::end()
{
    // Closed before the wait, since the child exits only once this end is gone; the resets make a
    // second call do nothing.
    if (release_ >= 0)
        ::close(release_);
    release_ = -1;
    if (pid_ > 0)
        ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    holding_ = false;
}

}  // namespace kelvarin::testing
