#pragma once
// A card copy whose verification finds a clip's copy different from the card, through the real
// program: four photos on the card (labelled A001), copied into a project on the work disk and a
// backup on the backup disk; one byte of the copy of kDamagedClip at a destination changes after
// the copy published it and before it read it back, as a bad cable, disk or reader does (or of the
// clip on the card, which full verification reads again). For the suites that follow such a failed
// copy into its recovery check, its retries, resumes and the same card copied again.

#include "core/encoding/json.hpp"
#include "support/card_copy_program.hpp"
#include "support/disproved_copy_table.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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
        Disproved disproved;
        copy_and_disprove(options, damaged == 0 ? MismatchAt::Work : MismatchAt::Backup, false, disproved);
        if (HasFatalFailure())
            return;
        failed = {disproved.id, disproved.places.front().own_name, disproved.places.front().kept_bytes};
    }

    // A copy whose verification proved the clip wrong.
    struct Disproved {
        std::string id;
        core::Json request;               // the copy's request, for the same card copied again
        std::vector<ProvenPlace> places;  // by destination: each whose clip holds other bytes than the card's now
    };

    // Starts the program and copies the card with `options` over the request, held once every file
    // is copied while the clip's bytes change `at` a destination's copy (one byte, its size and time
    // kept), at both, or on the card itself (read again by full verification: the copies hold the
    // first read). With `killed`, the program is killed once the verification found it, before the
    // copy's end is stored, and started again (the copy is then interrupted); else the copy fails.
    // Call it under ASSERT_NO_FATAL_FAILURE.
    void copy_and_disprove(const core::Json& options, MismatchAt at, bool killed, Disproved& disproved)
    {
        const auto release = program_.base() / "release";
        write_file(release, "card-copy-copied 1\ncard-copy-verified 1\n");
        std::string points = "KELVARIN_TEST_POINT=card-copy-copied:1";
        if (killed)
            points += ",card-copy-verified:1";
        ASSERT_TRUE(program_.start({points, "KELVARIN_TEST_POINT_RELEASE=" + release.string()}))
            << program_.process().errors();
        disproved.request = program_.request(program_.create_project("夜景"));
        disproved.request.update(options);
        disproved.request["backupDir"] = backup_.string();
        disproved.id = program_.start_copy(disproved.request);
        ASSERT_FALSE(disproved.id.empty());
        ASSERT_TRUE(program_.process().wait_for_test_point("card-copy-copied 1")) << program_.process().errors();
        const auto card_clip = program_.card() / "DCIM/100CANON" / kDamagedClip;
        const auto first_read = read_file(card_clip);
        if (at == MismatchAt::Source) {
            const auto card_now = damage(card_clip, '#');
            for (std::size_t i = 0; i < 2; ++i)
                disproved.places.push_back({clip_at(i), card_now, first_read});
        } else {
            for (std::size_t i = 0; i < 2; ++i)
                if (at == MismatchAt::Both || (at == MismatchAt::Work) == (i == 0))
                    disproved.places.push_back({clip_at(i), first_read, damage(clip_at(i), '#')});
        }
        if (!killed) {
            std::filesystem::remove(release);
            ASSERT_EQ(program_.wait_until_finished(disproved.id), "failed") << program_.process().errors();
            return;
        }
        write_file(release, "card-copy-verified 1\n");
        ASSERT_TRUE(program_.process().wait_for_test_point("card-copy-verified 1")) << program_.process().errors();
        program_.kill();
        std::filesystem::remove(release);
        ASSERT_TRUE(program_.start()) << program_.process().errors();
        ASSERT_EQ(program_.session_value(disproved.id, "status"), "interrupted");
    }

    CardCopyProgram program_;
    std::filesystem::path backup_;
};

}  // namespace kelvarin::testing
