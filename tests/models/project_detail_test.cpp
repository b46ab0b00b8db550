/*
 * Checks the JSON written for a project's detail view, above all its key order and the one key
 * that appears only when a recovery path is set.
 */
#include "models/project_detail.hpp"

#include "support/test_support.hpp"

using namespace kelvarin::models;

namespace {

TEST(ProjectDetailJson, KeysInOrderAndTheRecoveryPathOnlyWhenThere)
{
    ProjectDetail detail;
    detail.project.id = "p";
    // Slot, sessions, file count and total bytes, in that order, as the camera text below
    // confirms.
    detail.cameras = {{"A", 2, 10, 300}};
    detail.directory_tree = {{"素材", "素材", 1, 5, {}}};
    detail.root_exists = true;
    detail.local_copy_state = "present";
    detail.releasable_bytes = 5;
    auto json = project_detail_to_json(detail);
    // Keys are gathered in iteration order, so moving a key fails the test as surely as dropping
    // one.
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"project", "sessions", "cameras", "directoryTree", "rootExists",
                                              "localCopyState", "releasableBytes"}));
    EXPECT_EQ(kelvarin::core::to_compact_json(json["cameras"]),
              R"([{"slot":"A","sessions":2,"fileCount":10,"totalBytes":300}])");

    detail.creation_recovery_path = "/w/.kelvarin-create-x";
    auto with_path = project_detail_to_json(detail);
    EXPECT_EQ(with_path["creationRecoveryPath"], "/w/.kelvarin-create-x");
    // Index 5 counts from zero: the path goes right after rootExists and before localCopyState,
    // not at the end.
    EXPECT_EQ(std::next(with_path.begin(), 5).key(), "creationRecoveryPath");
}

}  // namespace
