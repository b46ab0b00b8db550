/*
 * Exercises a small JSON record, one file per root id, that ties a project to a root path and a
 * volume. Ensure writes the record or accepts an equal one already there, verify compares the
 * stored record with an expected one, and read looks it up by root id. The expected value comes
 * from intent(), so conflicts are made by passing another project id.
 */
#include "core/project/project_creation_intent.hpp"

#include "support/test_support.hpp"

using namespace kelvarin;
using namespace kelvarin::core;
using namespace kelvarin::testing;
namespace fs = std::filesystem;

namespace {

constexpr const char* kIntentRootId = "22222222-2222-4222-8222-222222222222";
const std::string kFile = std::string(".kelvarin-create-") + kIntentRootId + ".intent.json";

// Only the project id can vary. The root id stays fixed, so two different projects compete for the
// same file name.
ProjectCreationIntent intent(std::string project = "11111111-1111-4111-8111-111111111111")
{
    return {1, std::move(project), kIntentRootId, "/work/2026-03-01_项目", "work-uuid"};
}

TEST(ProjectCreationIntent, IsWrittenOnceAndRecognisedAfterwards)
{
    TempDir dir;
    ASSERT_OK(ensure_project_creation_intent(dir.path(), intent()));
    EXPECT_EQ(read_file(dir / kFile),
              "{\"schemaVersion\":1,\"projectId\":\"11111111-1111-4111-8111-111111111111\",\"rootId\":\"" +
                  std::string(kIntentRootId) + "\",\"rootPath\":\"/work/2026-03-01_项目\",\"volumeId\":\"work-uuid\"}");
    ASSERT_OK(ensure_project_creation_intent(dir.path(), intent()));
    EXPECT_OK(verify_matching_project_creation_intent(dir.path(), intent()));
    EXPECT_ERROR_TEXT(ensure_project_creation_intent(dir.path(), intent("33333333-3333-4333-8333-333333333333")),
                      "项目创建事务记录已属于另一个项目，已停止写入");
    EXPECT_ERROR_TEXT(verify_matching_project_creation_intent(dir.path(), intent("33333333-3333-4333-8333-333333333333")),
                      "项目创建事务记录已改变，已停止入库");
    fs::remove(dir / kFile);
    EXPECT_ERROR_TEXT(verify_matching_project_creation_intent(dir.path(), intent()), "项目创建事务记录已丢失，已停止入库");
}

TEST(ProjectCreationIntent, ReadsEitherFormAndRefusesUnsafeFiles)
{
    struct Case {
        std::string content;
        const char* error;   // "" = read as intent()
    };
    const std::string array = "[1,\"11111111-1111-4111-8111-111111111111\",\"" + std::string(kIntentRootId) +
                              "\",\"/work/2026-03-01_项目\",\"work-uuid\"]";
    const std::string object = to_compact_json(intent());
    // The two padded rows sit on either side of the size limit: spaces bring the object to exactly
    // kProjectCreationIntentMaxBytes, which is read, and to one byte more, which is refused. JSON
    // allows trailing whitespace, so size is all that differs between them.
    const Case cases[] = {
        {array, ""},
        {"{\"x\":0," + object.substr(1), ""},
        {object + std::string(kProjectCreationIntentMaxBytes - object.size(), ' '), ""},
        {object + std::string(kProjectCreationIntentMaxBytes + 1 - object.size(), ' '), "项目创建事务记录不安全，已停止自动恢复"},
        {"{\"schemaVersion\":1}", "项目创建事务记录损坏，为避免误认领目录，需要人工处理"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir / kFile, c.content);
        auto read = read_project_creation_intent(dir.path(), kIntentRootId);
        if (*c.error) {
            EXPECT_ERROR_TEXT(read, c.error);
            continue;
        }
        ASSERT_OK(read);
        ASSERT_TRUE(read->has_value());
        EXPECT_EQ(**read, intent());
    }
    TempDir dir;
    // A directory under the record's name is refused with the same text as an oversized file, not
    // reported as a missing record.
    fs::create_directory(dir / kFile);
    EXPECT_ERROR_TEXT(read_project_creation_intent(dir.path(), kIntentRootId), "项目创建事务记录不安全，已停止自动恢复");
    EXPECT_ERROR_TEXT(read_project_creation_intent(dir.path(), "not-a-uuid"), "待创建项目的根身份无效");
}

}  // namespace
