#pragma once
// A partial written without a name in its final folder, and the choice, per destination, of
// whether its partials are made so (platform/files/unnamed_files.hpp says why that is sound).
//
// Such a partial is published by a link from its folder to its name, which takes only that
// folder's lock. A named partial waits in the run's scope folder and is renamed across folders
// into place, which takes the file system's one lock for renames between folders: two
// destinations on one disk, or any other program renaming there, queued behind each other on
// every file.

#include "core/fs/anchored_files.hpp"
#include "platform/unique_fd.hpp"
#include "result.hpp"

#include <cstddef>
#include <optional>

namespace kelvarin::core::pipeline {

// An unnamed partial's descriptor, held until the file is linked into place or let go (closing it
// is all that discarding it takes), with its share of the descriptors the process may hold so.
class UnnamedPartial {
public:
    UnnamedPartial() = default;
    UnnamedPartial(UnnamedPartial&& other) noexcept = default;
    UnnamedPartial& operator=(UnnamedPartial&& other) noexcept;
    ~UnnamedPartial() { reset(); }

    bool held() const { return fd_.get() >= 0; }
    int fd() const { return fd_.get(); }
    // Closes the descriptor: an unnamed file goes with it, a linked one stays under its name.
    void reset();

private:
    friend class PartialRoad;
    explicit UnnamedPartial(platform::UniqueFd fd) : fd_(std::move(fd)) {}
    platform::UniqueFd fd_;
};

// How many unnamed partials the process holds open at most (a share of its descriptors): a run
// publishes its batch once it holds this many, so that none of its files takes the named road for
// want of one.
std::size_t unnamed_partials_bound();

// Which road a destination's partials take, decided at its first file and kept for the run: a
// file system that makes no unnamed files, or a /proc through which they cannot be linked, gives
// the named road for good. A file may still take the named road alone when the descriptors the
// process may hold for unnamed partials are taken: a batch holds one per staged file until its
// publication, and a run must never fail for want of descriptors.
class PartialRoad {
public:
    // The named road from the start where the process may hold no unnamed partial.
    PartialRoad();

    // An unnamed partial in the folder open at `folder`, or nothing: the named road.
    Result<std::optional<UnnamedPartial>> open_unnamed(int folder);
    // False once the destination took the named road for good.
    bool may_be_unnamed() const { return choice_ != Choice::Named; }

private:
    enum class Choice { Untried, Unnamed, Named };
    Choice choice_ = Choice::Untried;
    std::size_t bound_;   // unnamed_partials_bound, read once
};

}  // namespace kelvarin::core::pipeline
