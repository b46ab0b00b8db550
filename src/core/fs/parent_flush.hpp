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

// When a new directory's parent is proven by its path: before the directory is made and again
// after, or by the caller, where the parent is a folder the caller made itself and proves with
// all it made once they are in place (a child made in it meanwhile is left in the caller's own
// folder, wherever that folder went, and the caller's proof refuses both), or a folder the caller
// proves once before and once after making many directories in it.
enum class ParentProof { BeforeAndAfter, ByCaller };

// Whether a new directory is proven by its name beneath its parent before it is answered, or by
// the caller: one that renames it from a name of its own into place and proves it under the new
// name before trusting it, which catches whatever came to stand under the first name meanwhile.
enum class ChildProof { ByName, ByCaller };

}  // namespace kelvarin::core
