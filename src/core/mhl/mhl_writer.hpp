#pragma once
// Writing a Media Hash List beside the media it describes, never replacing an existing file.

#include "core/mhl/mhl_render.hpp"
#include "result.hpp"

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace kelvarin::core::mhl {

// Whether the files of a list's entries are looked up again before it is written. A destination
// whose verification has just opened every entry's file beneath the same root as a regular file of
// its size and read it whole to its digest needs no second look: its entries are proven.
enum class EntryFiles { LookedUp, Proven };

// The list of one card-copy destination, written into `reports_dir` below `root` (or at the
// root when it is empty), which must be there: making it is the caller's, who knows whether the
// destination is still its own (a folder gone may mean it is being deleted). A missing one fails
// as NotFound. Every entry's file must still be a regular file beneath the root;
// the list's paths lead from the reports folder back up to each file ("../clip.mov"), while
// sizes, times and digests are the copy's own results. Answers the written file's path.
// `listed`, when given, is called once per entry as it is checked and listed: a card of many
// small files spends most of the list's time there. Proven entries are listed without a look.
Result<std::filesystem::path> write_project_mhl(const std::filesystem::path& root, std::string_view reports_dir,
                                                std::string_view label, const MhlCreator& creator,
                                                const std::vector<MhlEntry>& entries,
                                                const std::function<void()>& listed = {});
// The same from a walk over its entries.
Result<std::filesystem::path> write_project_mhl_walked(const std::filesystem::path& root, std::string_view reports_dir,
                                                       std::string_view label, const MhlCreator& creator,
                                                       const MhlEntryWalk& entries,
                                                       const std::function<void()>& listed = {},
                                                       EntryFiles files = EntryFiles::LookedUp);

// The list at the root of a local archive; entries are written as given.
Result<std::filesystem::path> write_mhl_with_root_policy(const std::filesystem::path& root, const MhlCreator& creator,
                                                         const std::vector<MhlEntry>& entries);

}  // namespace kelvarin::core::mhl
