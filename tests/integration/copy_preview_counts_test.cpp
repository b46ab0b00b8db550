#include "support/card_copy_program.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>

using namespace kelvarin;
using namespace kelvarin::testing;
using kelvarin::core::Json;
namespace fs = std::filesystem;

namespace {

// More files than the ledger is asked about at once, so a preview counts its card in parts.
constexpr int kFiles = 9000;

// A preview of a big card asks the ledger about its files a part at a time, and keeps its list
// whole only where a flattening scope checks names against each other: every scope counts the
// same files, bytes and copied files as the card holds, copied files in every part included.
TEST(CopyPreviewCounts, ABigCardsPreviewCountsEveryPartsFilesBytesAndCopiedFiles)
{
    CardCopyProgram program;
    std::uint64_t total_bytes = 0;
    std::vector<std::pair<std::string, std::uint64_t>> files;
    for (int i = 0; i < kFiles; ++i) {
        const auto path = fmt::format("DCIM/{}CANON/IMG_{:04}.JPG", 100 + i / 3000, i % 3000);
        const std::uint64_t size = 1 + i % 7;
        CardCopyProgram::put(program.card() / path, std::string(size, 'p'));
        files.emplace_back(path, size);
        total_bytes += size;
    }
    ASSERT_TRUE(program.start()) << program.process().errors();
    const auto project = program.create_project("夜景");
    const auto req = program.request(project);

    auto plan = [&](const Json& request) {
        auto planned = program.invoke("plan_copy", {{"req", request}, {"scanId", nullptr}});
        EXPECT_EQ(planned.status, 200) << planned.body;
        return planned.body;
    };
    const auto first = plan(req);
    EXPECT_EQ(first["fileCount"], kFiles);
    EXPECT_EQ(first["totalBytes"], total_bytes);
    EXPECT_EQ(first["knownFiles"], 0);

    // Copied before: the first and last file, and those on each side of every part's end.
    std::string rows;
    int copied = 0;
    for (int i : {0, 4095, 4096, 4097, 8191, 8192, kFiles - 1}) {
        struct stat st {};
        ASSERT_EQ(::stat((program.card() / files[i].first).c_str(), &st), 0);
        rows += fmt::format("INSERT INTO copied_files (card_id, rel_path, size, mtime, session_id, copied_at) "
                            "VALUES ('{}', '{}', {}, {}, 'earlier', '2026-01-01T00:00:00Z');\n",
                            first["cardId"].get<std::string>(), files[i].first, files[i].second,
                            static_cast<long long>(st.st_mtim.tv_sec));
        ++copied;
    }
    // A row of another size is another file: not counted.
    rows += fmt::format("INSERT INTO copied_files (card_id, rel_path, size, mtime, session_id, copied_at) "
                        "VALUES ('{}', '{}', 999, 0, 'earlier', '2026-01-01T00:00:00Z');\n",
                        first["cardId"].get<std::string>(), files[1].first);
    program.execute(rows);

    for (const std::string scope : {"all", "photo"}) {
        auto scoped = req;
        scoped["mediaScope"] = scope;
        const auto preview = plan(scoped);
        EXPECT_EQ(preview["fileCount"], kFiles) << scope;
        EXPECT_EQ(preview["totalBytes"], total_bytes) << scope;
        EXPECT_EQ(preview["knownFiles"], copied) << scope;
        ASSERT_EQ(preview["routes"].size(), 1u) << preview;
        EXPECT_EQ(preview["routes"][0]["fileCount"], kFiles) << scope;
    }
}

}  // namespace
