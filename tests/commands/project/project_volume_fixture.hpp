#pragma once
// A real catalogue and a work folder presented, through a fake disk tree, as a volume with a
// persistent identity ("work-uuid"), beside a second volume ("other-uuid") mounted inside it.
// Creation and resume run against them as the program does: `storage()` for the Atomic road,
// `exclusive_storage()` for a volume without no-replace rename (the exFAT road).

#include "platform/volumes/filesystem_type_override.hpp"
#include "store/catalogue/db.hpp"
#include "store/presets/builtin_presets.hpp"
#include "support/disk_tree.hpp"
#include "support/test_support.hpp"
#include "tasks/project/project_storage.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace kelvarin::testing {

class ProjectVolumes : public ::testing::Test {
protected:
    ProjectVolumes()
    {
        std::filesystem::create_directories(work_);
        std::filesystem::create_directories(other_);
        tree_.add_disk("sdc", 8, 32, kUsbBus);
        tree_.add_partition("sdc", "sdc1", 8, 33, "work-uuid");
        tree_.add_partition("sdc", "sdc2", 8, 34, "other-uuid");
        tree_.add_mount("/", 8, 33, "ext4", "/dev/sdc1");
        tree_.add_mount(other_, 8, 34, "ext4", "/dev/sdc2");
    }

    store::Db& db() { return db_; }
    const std::filesystem::path& work() const { return work_; }
    const std::filesystem::path& other_volume() const { return other_; }
    tasks::ProjectStorage storage() const { return {&facts_, &platform::real_filesystem_types()}; }
    // "nfs" has no no-replace rename but keeps the volume's extended attributes.
    tasks::ProjectStorage exclusive_storage() const { return {&facts_, &exclusive_types_}; }

    static models::Preset builtin(std::string_view id)
    {
        for (auto& preset : store::builtin_presets())
            if (preset.id == id)
                return preset;
        ADD_FAILURE() << "no built-in " << id;
        return {};
    }

    std::int64_t count_rows(std::string_view sql)
    {
        auto connection = db_.lock().value();
        auto statement = connection->prepare(sql).value();
        EXPECT_TRUE(statement.step().value());
        return statement.int64(0).value();
    }

private:
    TempDir dir_;
    DiskTree tree_{dir_ / "facts"};
    std::filesystem::path work_ = std::filesystem::canonical(dir_.path()) / "work";
    std::filesystem::path other_ = work_ / "other";
    platform::DiskFacts facts_ = tree_.facts();
    platform::FilesystemTypeOverride exclusive_types_{{{work_, "nfs"}}};
    store::Db db_{store::init_db(dir_ / "data").value()};
};

}  // namespace kelvarin::testing
