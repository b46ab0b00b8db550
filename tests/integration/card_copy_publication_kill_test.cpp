// A card copy stopped hard at each step of its batch's publication, on both roads a partial takes
// (unnamed in the file's own folder and linked into place on a local disk, named in the copy's
// scope folder and renamed into place where the disk makes no unnamed files): started again and
// resumed, the copy ends done and verified, every photo's own name holds the card's bytes, none
// is there twice, and nothing of the copy's own is left behind.

#include "support/card_copy_program.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <string>

using namespace kelvarin;
using namespace kelvarin::testing;
namespace fs = std::filesystem;

namespace {

constexpr int kPublishedPhotos = 40;

struct PartialsRoad {
    const char* name;
    std::vector<std::string> seams;   // added to every start
    bool named;                       // a stop leaves its unpublished partials by name
};

struct PublicationStop {
    const char* what;
    const char* point;      // KELVARIN_TEST_POINT, as the program reports it
    std::size_t published;  // photos under their final names at the stop
};

// Every file below `root` outside the program's own folders, by its name.
std::map<std::string, std::vector<fs::path>> photos_by_name(const fs::path& root)
{
    std::map<std::string, std::vector<fs::path>> found;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == ".kelvarin") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file())
            found[it->path().filename().string()].push_back(it->path());
    }
    return found;
}

TEST(CardCopyPublicationKill, AStopAtEachStepOfABatchIsResumedToEveryPhotoUnderItsOwnName)
{
    const std::vector<PartialsRoad> roads = {
        {"unnamed partials linked into place", {}, false},
        {"named partials renamed into place", {"KELVARIN_TEST_NAMED_PARTIALS=1"}, true},
    };
    const std::vector<PublicationStop> stops = {
        {"durable and announced, nothing published", "batch-announced:1", 0},
        {"ten published, their folders not flushed", "file-renamed:10", 10},
        {"every file published and flushed", "batch-published:1", kPublishedPhotos},
    };
    for (const auto& road : roads)
        for (const auto& stop : stops) {
            SCOPED_TRACE(fmt::format("{}: {}", road.name, stop.what));
            CardCopyProgram program(road.seams);
            program.put_photos(kPublishedPhotos);
            ASSERT_TRUE(program.start()) << program.process().errors();
            const auto project = program.create_project("夜景", "rolls");
            const auto req = program.request(project);

            ASSERT_TRUE(program.start({std::string("KELVARIN_TEST_POINT=") + stop.point}));
            const auto stopped = program.start_copy(req);
            ASSERT_FALSE(stopped.empty());
            std::string reported = stop.point;
            reported[reported.find(':')] = ' ';
            ASSERT_TRUE(program.process().wait_for_test_point(reported)) << program.process().errors();
            program.kill();
            std::size_t published = 0;
            for (const auto& [name, paths] : photos_by_name(program.work()))
                published += name.ends_with(".JPG") ? paths.size() : 0;
            EXPECT_EQ(published, stop.published);
            std::size_t partials = 0;
            for (const auto& entry : fs::recursive_directory_iterator(program.work()))
                partials += entry.path().native().ends_with(".kvpart") ? 1 : 0;
            EXPECT_EQ(partials, road.named ? kPublishedPhotos - stop.published : 0) << "the partials a stop left";

            ASSERT_TRUE(program.start()) << program.process().errors();
            ASSERT_EQ(program.session_value(stopped, "status"), "interrupted");
            auto resumed =
                program.invoke("resume_interrupted_copy", {{"id", stopped}, {"mountPoint", program.card().string()}});
            ASSERT_EQ(resumed.status, 200) << resumed.body;
            const auto id = resumed.body.get<std::string>();
            // Done after its full verification, which read every copy back from the disk.
            ASSERT_EQ(program.wait_until_finished(id), "done") << program.process().errors();

            const auto copies = photos_by_name(program.work());
            const auto originals = photos_by_name(program.card());
            ASSERT_EQ(originals.size(), static_cast<std::size_t>(kPublishedPhotos));
            for (const auto& [name, paths] : originals) {
                const auto copy = copies.find(name);
                ASSERT_NE(copy, copies.end()) << name;
                ASSERT_EQ(copy->second.size(), 1u) << name << " is there more than once";
                EXPECT_EQ(read_file(copy->second.front()), read_file(paths.front())) << name;
            }
            // No photo under another name (a conflict name would say it was copied twice).
            for (const auto& [name, paths] : copies)
                if (name.ends_with(".JPG"))
                    EXPECT_TRUE(originals.contains(name)) << paths.front() << " is not the card's";
            for (const auto& entry : fs::recursive_directory_iterator(program.work()))
                EXPECT_FALSE(entry.path().native().ends_with(".kvpart")) << entry.path();
        }
}

}  // namespace
