#pragma once
// A folder that takes no change while a test holds it: nothing in it can be created, renamed or
// removed, as a folder whose permissions refuse the user. A test runs as root, whom only the file
// system's immutable flag refuses.

#include <filesystem>

namespace kelvarin::testing {

// Keeps `folder` from taking any change while it lives; `frozen()` is false where the file system
// keeps no immutable flag (the test then skips).
class FrozenFolder {
public:
    explicit FrozenFolder(std::filesystem::path folder);
    ~FrozenFolder() { thaw(); }
    FrozenFolder(const FrozenFolder&) = delete;
    FrozenFolder& operator=(const FrozenFolder&) = delete;

    bool frozen() const { return frozen_; }
    void thaw();

private:
    std::filesystem::path folder_;
    bool frozen_ = false;
};

// Sets or clears the immutable flag of `folder`; false where the file system refuses it.
bool set_folder_immutable(const std::filesystem::path& folder, bool immutable);

}  // namespace kelvarin::testing
