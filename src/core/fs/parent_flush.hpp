#pragma once

namespace kelvarin::core {

// When a new entry (a created directory, a published file) is flushed into its parent.
enum class ParentFlush {
    Now,
    // The caller flushes the parent later, once: after marking a new directory (a stop in between
    // then leaves no directory or a marked one, rarely an unmarked one it cannot prove its own), or
    // once for a whole batch of publications.
    ByCaller,
};

}  // namespace kelvarin::core
