#pragma once
// Opening many files beneath one root, as a pass over a card or a copy does: the same as
// `open_file_beneath` for each file, without walking the whole path again for each. The root is
// held and looked up by its path before each open; the file is then opened by one openat2 beneath
// it that follows no link and cannot leave it. Where the kernel has no openat2, the folders of the
// last file opened are held too; before each use every held component is looked up again by name
// from the one above it (a single fstatat each), and a name that now leads elsewhere (renamed,
// replaced, swapped for a link) is opened afresh. Either way a file always comes from the folder
// its path names at that moment, and a link is never followed.
//
// A pass that reads a folder's files one after another (a card, a copy read back) may look the
// root up once per folder instead (`RootLook::BeforeEachFolder`): before the first file of each
// folder, and again after any open that failed; the files that follow in the same folder come
// from the root held at that look. Such a caller proves for itself, after its files, that the
// root still stands at its path, when it must know they came from where the path leads.
//
// Any failure is answered by `open_file_beneath` itself, so its refusals read the same.
// One caller at a time.

#include "core/fs/anchored_files.hpp"
#include "platform/unique_fd.hpp"
#include "result.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::core {

class BeneathOpener {
public:
    enum class RootLook { BeforeEachOpen, BeforeEachFolder };

    explicit BeneathOpener(std::filesystem::path root, RootLook look = RootLook::BeforeEachOpen)
        : root_(std::move(root)), look_(look)
    {
    }

    // The entry at `rel` beneath the root, opened read-only, non-blocking and without following
    // links, as `open_file_beneath` opens it.
    Result<platform::UniqueFd> open_file(std::string_view rel, std::string_view label);
    // The entry at `rel` found the same way, held only as a place (O_PATH): enough to tell what it
    // is by `fstat`, without opening it for reading. A link is held as the link. Its failures
    // are those of `open_file`.
    Result<platform::UniqueFd> find_entry(std::string_view rel, std::string_view label);

    const std::filesystem::path& root() const { return root_; }

private:
    struct Held {
        platform::UniqueFd fd;
        FileIdentity identity;
    };
    // The held root, proved to stand at its path (for a file of `rel`'s folder, under
    // BeforeEachFolder), or an error.
    Result<int> held_root(std::string_view label, std::string_view rel = {});
    // The held folder for `names` (the root for none), proved to stand at its path, or an error.
    Result<int> held_folder(std::span<const std::string> names, std::string_view label);
    bool root_still_in_place() const;
    Result<platform::UniqueFd> open_with(std::string_view rel, std::string_view label, int flags);

    std::filesystem::path root_;
    RootLook look_;
    std::string looked_for_;           // BeforeEachFolder: the folder (of a relative path) the root was last looked up for
    std::vector<std::string> names_;   // the held folders' names below the root
    std::vector<Held> chain_;          // the root, then one entry per name
};

}  // namespace kelvarin::core
