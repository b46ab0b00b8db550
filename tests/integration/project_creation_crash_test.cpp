// The real program killed while a project creation writes the folder's ownership marker, then
// started again to finish that creation.
#include "support/card_copy_program.hpp"

#include <csignal>
#include <future>

using namespace kelvarin;
using namespace kelvarin::testing;
namespace fs = std::filesystem;

namespace {

// The ownership markers' temporary files anywhere beneath `root`.
std::vector<std::string> marker_temporaries_under(const fs::path& root)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto name = entry.path().filename().string();
        if (name.starts_with(".owner-marker-") && name.ends_with(".kvtmp"))
            found.push_back(fs::relative(entry.path(), root).string());
    }
    return found;
}

TEST(ProjectCreationCrash, AKillWhileTheMarkerIsWrittenLeavesNoTemporaryFileOnceTheCreationIsResumed)
{
    SKIP_WITHOUT_TEST_SEAMS();   // the program is held where the marker waits under its temporary name
    CardCopyProgram program;
    ASSERT_TRUE(program.start({"KELVARIN_TEST_POINT=owner-marker-written:1"})) << program.process().errors();
    // The creation holds at the point until the kill, so it is asked from a thread of its own.
    auto creating = std::async(std::launch::async, [&program] {
        return create_photo_project(program.page(), "夜景", program.work());
    });
    ASSERT_TRUE(program.process().wait_for_test_point("owner-marker-written 1")) << program.process().errors();
    program.process().stop(SIGKILL);
    EXPECT_EQ(creating.get().status, 0) << "the creation never answered";
    ASSERT_EQ(marker_temporaries_under(program.work()).size(), 1u) << "the kill left the marker's temporary file";

    ASSERT_TRUE(program.start()) << program.process().errors();
    auto listed = program.invoke("list_projects");
    ASSERT_EQ(listed.status, 200) << listed.body;
    ASSERT_EQ(listed.body.size(), 1u) << listed.body;
    EXPECT_EQ(listed.body[0]["status"], "creating");
    auto resumed = program.invoke("resume_project_creation", {{"id", listed.body[0]["id"]}});
    ASSERT_EQ(resumed.status, 200) << resumed.body;
    EXPECT_EQ(resumed.body["status"], "active");
    EXPECT_EQ(marker_temporaries_under(program.work()), std::vector<std::string>{});
    EXPECT_EQ(program.process().stop(SIGTERM), 0) << program.process().errors();
}

}  // namespace
