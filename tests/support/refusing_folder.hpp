#pragma once
// A folder that refuses every change of its entries (a name made, removed or renamed in it), to
// every account, root included: the file system's immutable flag, which the kernel enforces. The
// files in it can still be read. A folder on a disk the program may not change, for tests that run
// as root, where a folder's permissions refuse nothing. Lifted when the object ends.

#include <filesystem>
#include <string>

namespace kelvarin::testing {

class RefusingFolder {
public:
    explicit RefusingFolder(std::filesystem::path folder);
    ~RefusingFolder();
    RefusingFolder(const RefusingFolder&) = delete;
    RefusingFolder& operator=(const RefusingFolder&) = delete;

    // False when the file system or the account cannot set the flag (`why_not` says why).
    bool ready() const { return set_; }
    const std::string& why_not() const { return why_not_; }
    // Takes the flag away again: the folder takes changes from here on.
    void lift();

private:
    std::filesystem::path folder_;
    bool set_ = false;
    std::string why_not_;
};

}  // namespace kelvarin::testing
