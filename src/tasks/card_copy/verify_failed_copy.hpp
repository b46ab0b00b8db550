#pragma once
// A copy a card copy published and its own verification then read back whole and found different
// from the card (a cable, disk or reader that changed bytes after they were written). Its failed
// session keeps where it lies and the digest read back; a retry of that session uses them to set
// the very copy aside before it writes the clip again.

#include "core/verify/content_mismatch.hpp"

#include <cstddef>
#include <filesystem>
#include <string>

namespace kelvarin::tasks {

struct VerifyFailedCopy {
    std::size_t destination = 0;    // by its place in the copy's destinations
    std::filesystem::path root;     // that destination's root, as the failed session wrote it
    std::string rel_path;           // "/"-separated, below the root
    core::verify::ContentMismatch mismatch;

    bool operator==(const VerifyFailedCopy&) const = default;
};

}  // namespace kelvarin::tasks
