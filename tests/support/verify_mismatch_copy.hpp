#pragma once
// A card copy whose verification finds a clip's copy different from the card, through the real
// program: four photos on the card (labelled A001), copied into a project on the work disk and a
// backup on the backup disk; one byte of the copy of kDamagedClip at one destination changes after
// the copy published it and before it read it back, as a bad cable, disk or reader does. For the
// suites that follow such a failed copy into its recovery check and its retries.

#include "core/encoding/json.hpp"
#include "support/card_copy_program.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelvarin::testing {

class VerifyMismatchCopy : public ::testing::Test {
public:
    static constexpr std::string_view kDamagedClip = "IMG_0002.JPG";

protected:
    void SetUp() override
    {
        program_.put_photos(4);
        program_.disks().link_label("sdb1", "A001");
        backup_ = program_.backup_disk() / "夜景备份";
        std::filesystem::create_directories(backup_);
    }

    // The copy of kDamagedClip at destination `i` (0 the work copy, 1 the backup), found by its name.
    std::filesystem::path clip_at(std::size_t i) const
    {
        const std::filesystem::path root = i == 0 ? program_.work() : backup_;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
            if (entry.path().filename() == kDamagedClip && entry.path().string().find("/.kelvarin/") == std::string::npos)
                return entry.path();
        ADD_FAILURE() << "no " << kDamagedClip << " under " << root;
        return root;
    }

    // Changes one byte of `file`, keeping its size and time, as a bad cable would; answers its bytes now.
    static std::string damage(const std::filesystem::path& file, char with)
    {
        auto bytes = read_file(file);
        const auto time = std::filesystem::last_write_time(file);
        bytes[bytes.size() / 2] = with;
        write_file(file, bytes);
        std::filesystem::last_write_time(file, time);
        return bytes;
    }

    struct FailedCopy {
        std::string id;
        std::filesystem::path clip;   // the damaged copy
        std::string damaged;          // its bytes
    };

    // Starts the program, copies the card with `options` over the request (its "verify", say) and
    // damages the clip's copy at destination `damaged` while the copy is held once every file is
    // copied; fills `failed` once the copy has failed. Call it under ASSERT_NO_FATAL_FAILURE.
    void copy_and_damage(const core::Json& options, std::size_t damaged, FailedCopy& failed)
    {
        const auto release = program_.base() / "release";
        write_file(release, "");
        ASSERT_TRUE(program_.start({"KELVARIN_TEST_POINT=card-copy-copied:1", "KELVARIN_TEST_POINT_RELEASE=" + release.string()}))
            << program_.process().errors();
        auto req = program_.request(program_.create_project("夜景"));
        req.update(options);
        req["backupDir"] = backup_.string();
        failed.id = program_.start_copy(req);
        ASSERT_FALSE(failed.id.empty());
        ASSERT_TRUE(program_.process().wait_for_test_point("card-copy-copied 1")) << program_.process().errors();
        failed.clip = clip_at(damaged);
        failed.damaged = damage(failed.clip, '#');
        std::filesystem::remove(release);
        ASSERT_EQ(program_.wait_until_finished(failed.id), "failed") << program_.process().errors();
    }

    CardCopyProgram program_;
    std::filesystem::path backup_;
};

}  // namespace kelvarin::testing
