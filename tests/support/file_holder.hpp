#pragma once
// Another process of this user that holds files open (a running earlier build with its catalogue
// open, another program's launch holding the data's lock): a child of the test that opens the
// files, says so on a pipe, and holds them until it is let go.

#include <filesystem>
#include <sys/types.h>
#include <vector>

namespace kelvarin::testing {

class FileHolder {
public:
    enum class Hold {
        Open,   // each file open for reading
        Lock,   // each file open for writing, with an exclusive flock on it
    };

    // Returns once the child holds every file of `paths`, or could not (`holding()` is false).
    explicit FileHolder(const std::vector<std::filesystem::path>& paths, Hold hold = Hold::Open);
    ~FileHolder();   // lets it go
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;

    bool holding() const { return holding_; }
    pid_t pid() const { return pid_; }
    // Lets the files go: the child ends, and is waited for.
    void end();

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool holding_ = false;
};

}  // namespace kelvarin::testing
