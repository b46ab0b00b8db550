#pragma once
// The sentences a start stored in the end of an interrupted run to name the files it left under
// final names, kept apart from the message they end. The message alone cannot tell them from a
// text another road wrote, and a later start must replace them with what is left then, or take
// them away once nothing is, without touching that text.

#include "store/catalogue/sqlite.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::store {

enum class InterruptedRun { CardCopy, Transfer, LocalArchive };

// The sentences stored last in the end of run `id`; "" when none are.
Result<std::string> told_leftovers(Connection& connection, InterruptedRun kind, std::string_view id);

// The runs of `kind` whose ends hold such sentences.
Result<std::vector<std::string>> runs_with_told_leftovers(Connection& connection, InterruptedRun kind);

// Records `told` as the sentences ending run `id`'s message; "" forgets them.
Result<void> remember_told_leftovers(Connection& connection, InterruptedRun kind, std::string_view id,
                                     std::string_view told);

}  // namespace kelvarin::store
