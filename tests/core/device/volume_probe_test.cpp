/*
 * Checks how a mounted volume is judged to be a camera card. The first tests build real folder
 * trees and walk them for evidence: camera folders, media files, the maker's hint, and whether the
 * walk saw everything. The last test joins real directories with simulated disks and probes each
 * mount, which ends in one of three ways: a described volume, a success without a value, or an
 * error.
 */
#include "core/device/volume_probe.hpp"

#include "platform/io_error_kind.hpp"
#include "support/disk_tree.hpp"
#include "support/test_support.hpp"

using namespace kelvarin;
using namespace kelvarin::core::device;
using kelvarin::testing::write_file;
namespace fs = std::filesystem;

namespace {

// The members are in a fixed order: root is computed from dir, so dir has to be declared first.
// The temporary directory also has to live as long as the walk reads below root.
struct Card {
    kelvarin::testing::TempDir dir;
    fs::path root = fs::canonical(dir.path()) / "card";
    Card() { fs::create_directories(root); }
    void file(const std::string& relative, std::string_view content = "x")
    {
        // Parent folders are made first, so a row can name a deep file without listing its
        // folders.
        fs::create_directories((root / relative).parent_path());
        write_file(root / relative, content);
    }
    void folder(const std::string& relative) { fs::create_directories(root / relative); }
};

TEST(CardEvidence, CameraFoldersFilesAndFolderHints)
{
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> folders;
        bool camera;
        bool complete;
        std::optional<models::CardHint> folder_hint;
        bool conflict;
        std::size_t media;
    };
    // Three rows need care. A skipped unknown folder leaves complete true, so only C0002.MP4 is
    // counted and the walk still ends as finished. Sony and Canon folders together keep Canon as
    // the hint and raise the conflict flag. In the last row DCIM is level one and the folder 8 is
    // level nine, so complete turns false while the camera evidence already found stays.
    const Case cases[] = {
        // Only JPEG files under DCIM: evidence from the folder, no maker.
        {{"DCIM/100MEDIA/IMG_0001.JPG"}, {}, true, true, std::nullopt, false, 1},
        // Media in an unknown top-level folder is not walked; top-level files still count.
        {{"Footage/C0001.MP4", "C0002.MP4"}, {}, false, true, std::nullopt, false, 1},
        // Camera folders without media give the folder's maker.
        {{}, {"PRIVATE/M4ROOT/CLIP"}, true, true, models::CardHint::Sony, false, 0},
        {{}, {"PRIVATE/M4ROOT", "DCIM/100CANON"}, true, true, models::CardHint::Canon, true, 0},
        // Junk and hidden folders are skipped.
        {{"DCIM/.Trashes/IMG_1.JPG", "DCIM/._IMG_2.JPG"}, {}, true, true, std::nullopt, false, 0},
        // A raw extension is evidence even outside camera folders' names.
        {{"CLIP.ARW"}, {}, true, true, std::nullopt, false, 1},
        // Nine levels below the mount is deeper than the walk reads.
        {{}, {"DCIM/1/2/3/4/5/6/7/8"}, true, false, std::nullopt, false, 0},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // Each row gets a fresh card, because files left from an earlier row would change the
        // media count and the hints.
        Card card;
        for (const auto& f : c.files)
            card.file(f);
        for (const auto& f : c.folders)
            card.folder(f);
        auto evidence = walk_card_evidence(card.root);
        EXPECT_EQ(evidence.camera, c.camera) << i;
        EXPECT_EQ(evidence.complete, c.complete) << i;
        EXPECT_EQ(evidence.folder_hint, c.folder_hint) << i;
        EXPECT_EQ(evidence.folder_conflict, c.conflict) << i;
        EXPECT_EQ(evidence.media_files.size(), c.media) << i;
    }
}

TEST(CardEvidence, TheEntryBudgetEndsTheWalkIncomplete)
{
    Card card;
    card.folder("DCIM/100MEDIA");
    // The two folders and these files make kProbeEntryBudget + 2 entries in the tree. The .TXT
    // files are not media, so the camera verdict has to come from the DCIM folder and must outlast
    // the early end of the walk.
    for (int i = 0; i < kProbeEntryBudget; ++i)
        card.file("DCIM/100MEDIA/F" + std::to_string(i) + ".TXT");
    auto evidence = walk_card_evidence(card.root);
    EXPECT_FALSE(evidence.complete);
    EXPECT_TRUE(evidence.camera);
}

// Four volumes with one trait each: a USB card with an identity, an internal SATA disk, a virtual
// disk and a USB partition without a UUID. Both tree and media are initialized from dir, so dir
// must stay the first member.
struct ProbeMachine {
    kelvarin::testing::TempDir dir;
    kelvarin::testing::DiskTree tree{dir / "facts"};
    fs::path media = fs::canonical(dir.path()) / "media";
    ProbeMachine()
    {
        // The mounts are simulated but the folders must exist: the probe reads card folders and
        // the volume's size from the real file system.
        for (auto name : {"Card", "Internal", "Image", "Blank"})
            fs::create_directories(media / name);
        tree.add_disk("sdb", 8, 16, kelvarin::testing::kUsbBus, true);
        tree.add_partition("sdb", "sdb1", 8, 17, "CARD-0001");
        tree.add_disk("sda", 8, 0, kelvarin::testing::kSataBus);
        tree.add_partition("sda", "sda1", 8, 1, "internal");
        tree.add_disk("loop0", 7, 0, kelvarin::testing::kVirtualBus, true);
        // The loop device has no partition, so the UUID is linked to the device itself. With an
        // identity present, its refusal cannot be put down to a missing UUID.
        tree.link_uuid("loop0", "image");
        tree.add_disk("sdd", 8, 48, kelvarin::testing::kUsbBus);
        tree.add_partition("sdd", "sdd1", 8, 49, std::nullopt);
        tree.add_mount(media / "Card", 8, 17, "exfat", "/dev/sdb1");
        tree.add_mount(media / "Internal", 8, 1, "ext4", "/dev/sda1");
        tree.add_mount(media / "Image", 7, 0, "ext4", "/dev/loop0");
        tree.add_mount(media / "Blank", 8, 49, "vfat", "/dev/sdd1");
    }
};

TEST(VolumeProbe, OffersOnlyRemovablePhysicalVolumes)
{
    ProbeMachine machine;
    auto facts = machine.tree.facts();
    // The folder must exist before the probe, which reads the evidence during the call; an empty
    // 100CANON is enough for the Canon hint.
    fs::create_directories(machine.media / "Card/DCIM/100CANON");

    auto card = probe_volume_for_watcher(machine.media / "Card", facts);
    ASSERT_OK(card);
    ASSERT_TRUE(card->has_value());
    EXPECT_EQ((*card)->mount_point, (machine.media / "Card").string());
    EXPECT_EQ((*card)->label, "CARD-0001");   // no label: named by its serial, as its copies are
    EXPECT_GT((*card)->total_bytes, 0u);
    EXPECT_TRUE((*card)->is_camera_card);
    EXPECT_EQ((*card)->card_hint, models::CardHint::Canon);   // from the folder, no media

    // An internal disk is no error: the probe succeeds with an empty optional, which the watcher
    // takes as settled and not to be announced.
    auto internal = probe_volume_for_watcher(machine.media / "Internal", facts);
    ASSERT_OK(internal);
    EXPECT_FALSE(internal->has_value());

    auto image = probe_volume_for_watcher(machine.media / "Image", facts);
    ASSERT_TRUE(image.is_error());
    EXPECT_EQ(image.error().details(), "磁盘镜像或虚拟磁盘不能作为独立物理副本");

    auto blank = probe_volume_for_watcher(machine.media / "Blank", facts);
    ASSERT_TRUE(blank.is_error());
    EXPECT_EQ(blank.error().details(), "系统未返回稳定卷 UUID");
    // The kind decides what the watcher does next: a TimedOut error is tried again later, while
    // Other settles the mount.
    EXPECT_EQ(platform::io_kind(blank.error()), platform::IoKind::Other);
}

}  // namespace
