#pragma once
// Whether a copy a card copy's verification proved different from the card still stands under the
// clip's own name. A failed copy's recovery check names such a file rather than telling the
// destination clear: it is no unfinished write, yet the clip's name does not hold the card's bytes.

#include "result.hpp"
#include "tasks/card_copy/verify_failed_copy.hpp"

namespace kelvarin::tasks {

// True while a file (not a folder or a link) stands at the copy's path beneath its root; an answer
// within the storage deadline or the error naming the storage that did not give one. Its bytes are
// not read: the retry proves them before it moves anything, and a clip may be many gigabytes.
Result<bool> stands_under_own_name(const VerifyFailedCopy& copy);

}  // namespace kelvarin::tasks
