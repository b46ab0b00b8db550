#include "store/card_sessions/copied_files_ledger.hpp"

#include "store/store_test_support.hpp"
#include "support/project_catalogue.hpp"

#include <algorithm>
#include <string>
#include <vector>

using namespace kelvarin;
using kelvarin::testing::ProjectCatalogue;

namespace {

class CopiedFilesLedger : public ProjectCatalogue {};

// A plan asks with keys that view paths held by its job: a key matches only a row of the same
// card with the same path bytes, size and whole seconds, and the answer keeps the keys' order.
TEST_F(CopiedFilesLedger, AKeyIsKnownOnlyWithItsCardPathSizeAndSeconds)
{
    ASSERT_OK(store::record_files(db(), "card", "s1", "2026-01-01T00:00:00Z",
                                  {{"DCIM/100CANON/A.MP4", 10, 1'700'000'000, std::nullopt},
                                   {"DCIM/100CANON/B.MP4", 20, 0, std::nullopt},
                                   {std::string("DCIM/\xEF\xBF\xBD/C.MP4"), 30, 5, std::nullopt}}));
    ASSERT_OK(store::record_files(db(), "other card", "s2", "2026-01-01T00:00:00Z",
                                  {{"DCIM/100CANON/D.MP4", 40, 7, std::nullopt}}));

    // Paths built in one buffer, as a plan's files hold them, viewed by the keys.
    const std::vector<std::string> paths = {"DCIM/100CANON/A.MP4", "DCIM/100CANON/B.MP4", "DCIM/100CANON/a.mp4",
                                            "DCIM/\xEF\xBF\xBD/C.MP4", "DCIM/100CANON/D.MP4", "DCIM/100CANON/A.MP4x"};
    struct Case {
        const char* what;
        std::size_t path;
        std::uint64_t size;
        std::int64_t mtime;
        bool known;
    };
    const Case cases[] = {
        {"the same file", 0, 10, 1'700'000'000, true},
        {"another size", 0, 11, 1'700'000'000, false},
        {"another second", 0, 10, 1'700'000'001, false},
        {"no time known", 1, 20, 0, true},
        {"a path differing in case", 2, 10, 1'700'000'000, false},
        {"a replaced character", 3, 30, 5, true},
        {"a file of another card", 4, 40, 7, false},
        {"a path the recorded one begins", 5, 10, 1'700'000'000, false},
    };
    std::vector<store::FileKeyView> keys;
    for (const auto& c : cases)
        keys.push_back({paths[c.path], c.size, c.mtime});
    auto known = store::known_files(db(), "card", keys);
    ASSERT_OK(known);
    EXPECT_TRUE(std::is_sorted(known->begin(), known->end()));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(std::ranges::find(*known, i) != known->end(), cases[i].known) << cases[i].what;

    // A card the ledger has never seen knows none of them.
    auto unseen = store::known_files(db(), "new card", keys);
    ASSERT_OK(unseen);
    EXPECT_TRUE(unseen->empty());
}

}  // namespace
