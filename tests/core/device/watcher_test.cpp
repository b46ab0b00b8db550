/*
 * Drives the device watcher pass by pass, without its thread. In a pass the watcher lists the
 * mounts, reports which appeared or vanished, probes those not yet settled and emits inserted or
 * removed events. Most tests replace these steps and the clock with a script, so order, retries
 * and races can be set exactly. The last test connects real folders, the real probe and the event
 * bus to check the text that reaches a client.
 */
#include "core/device/watcher.hpp"

#include "core/device/candidate_mounts.hpp"
#include "core/device/volume_probe.hpp"
#include "platform/io_error_kind.hpp"
#include "shell/event_bus.hpp"
#include "support/disk_tree.hpp"
#include "support/test_support.hpp"

#include <map>
#include <set>

using namespace kelvarin;
using namespace kelvarin::core::device;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

models::VolumeInfo volume_at(const std::string& mount)
{
    models::VolumeInfo volume;
    volume.mount_point = mount;
    volume.label = fs::path(mount).filename().string();
    return volume;
}

// A scripted machine: the mounts the listing shows, what each probe answers, and a clock that
// the probes move forward.
struct Script {
    // The watcher gets a copy of this list at each listing, so a change made between or during
    // passes shows up at the next listing and not before.
    std::vector<fs::path> mounted;
    std::map<std::string, std::vector<ProbeOutcome>> answers;   // consumed front to back
    std::vector<std::string> probed;
    std::vector<std::pair<std::string, std::string>> events;   // event, mount point
    int changes = 0;
    std::set<std::string> last_changed;   // the mounts the latest change named
    DeviceWatcher::Clock::time_point clock{};
    // Runs after the probe is recorded and before its answer is chosen, which lets a test change
    // the machine in the middle of a pass.
    std::function<void(const std::string&)> during_probe;

    // The hooks hold a pointer to this script, so it must outlive the watcher and must not be
    // moved while the watcher is in use.
    DeviceWatcher watcher()
    {
        WatcherHooks hooks;
        hooks.list_candidates = [this] { return mounted; };
        hooks.probe = [this](const fs::path& mount) -> ProbeOutcome {
            probed.push_back(mount.string());
            if (during_probe)
                during_probe(mount.string());
            // A mount without scripted answers, or with all of them used up, answers as a good
            // card. Tests therefore script just the exceptions, and a retried mount succeeds once
            // its queue is empty.
            auto& queue = answers[mount.string()];
            if (queue.empty())
                return std::optional<models::VolumeInfo>(volume_at(mount.string()));
            auto outcome = queue.front();
            queue.erase(queue.begin());
            return outcome;
        };
        hooks.mounts_changed = [this](const std::set<std::string>& changed) {
            ++changes;
            last_changed = changed;
        };
        hooks.emit = [this](std::string_view event, const models::VolumeInfo& volume) {
            events.emplace_back(std::string(event), volume.mount_point);
        };
        hooks.now = [this] { return clock; };
        return DeviceWatcher(std::move(hooks));
    }
};

ProbeOutcome timed_out() { return platform::io_error(platform::IoKind::TimedOut, "读取磁盘信息超时"); }
// A success without a value: the volume was read and is not to be offered. Unlike a time-out, it
// leaves nothing to retry.
ProbeOutcome not_removable() { return std::optional<models::VolumeInfo>{}; }

TEST(DeviceWatcher, AnnouncesCardsInOrderAndRemovesThemWithTheSamePayload)
{
    Script script;
    // Listed out of order on purpose; probes and events are expected sorted by path.
    script.mounted = {"/media/ana/B002", "/media/ana/Internal", "/media/ana/A001"};
    script.answers["/media/ana/Internal"] = {not_removable()};
    auto watcher = script.watcher();

    watcher.run_pass();   // mounted before launch: announced in the first pass
    EXPECT_EQ(script.probed, (std::vector<std::string>{"/media/ana/A001", "/media/ana/B002", "/media/ana/Internal"}));
    using Events = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(script.events, (Events{{"card://inserted", "/media/ana/A001"}, {"card://inserted", "/media/ana/B002"}}));
    // Three new mounts make one change report, since the report belongs to the listing and not to
    // each mount.
    EXPECT_EQ(script.changes, 1);

    watcher.run_pass();   // nothing changed: no probe, no event, cache untouched
    EXPECT_EQ(script.probed.size(), 3u);
    EXPECT_EQ(script.changes, 1);

    script.mounted = {"/media/ana/Internal"};
    script.events.clear();
    watcher.run_pass();
    EXPECT_EQ(script.events, (Events{{"card://removed", "/media/ana/A001"}, {"card://removed", "/media/ana/B002"}}));
    EXPECT_EQ(script.changes, 2);
    // The report names just the two that went, so whoever holds data about Internal need not drop
    // it.
    EXPECT_EQ(script.last_changed, (std::set<std::string>{"/media/ana/A001", "/media/ana/B002"}));
    EXPECT_TRUE(watcher.announced().empty());
    EXPECT_EQ(script.probed.size(), 3u);   // the internal volume stays settled
}

// The program takes the first listing before it answers any command; the watcher's own first
// pass, however late its thread runs, then finds no change that could void a scan begun meanwhile,
// and still announces the cards mounted before launch.
TEST(DeviceWatcher, AListingTakenAtStartIsWhatTheFirstPassComparesWith)
{
    Script script;
    script.mounted = {"/media/ana/A001", "/media/ana/B002"};
    auto watcher = script.watcher();
    // Records the listing and reports the change, but probes nothing. Known and settled must stay
    // separate states: if being known were enough to skip a mount, the pass below would never
    // announce these two cards.
    watcher.refresh_mounts();
    EXPECT_EQ(script.changes, 1);
    EXPECT_TRUE(script.probed.empty());

    watcher.run_pass();
    EXPECT_EQ(script.changes, 1);
    using Events = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(script.events, (Events{{"card://inserted", "/media/ana/A001"}, {"card://inserted", "/media/ana/B002"}}));
}

TEST(DeviceWatcher, ACardPulledDuringItsProbeIsNeverAnnounced)
{
    Script script;
    script.mounted = {"/media/ana/A001"};
    // The card vanishes while its probe still returns a good volume. The watcher has to list the
    // mounts again after probing and drop the answer; otherwise it would announce a card that is
    // gone.
    script.during_probe = [&](const std::string&) { script.mounted.clear(); };
    auto watcher = script.watcher();
    watcher.run_pass();
    EXPECT_TRUE(script.events.empty());
    EXPECT_EQ(script.changes, 2);   // appeared, then disappeared
    EXPECT_TRUE(watcher.retries().empty());
    // Nothing of the pulled card may remain, or its next insertion would not count as new.
    EXPECT_TRUE(watcher.known_mounts().empty());
}

TEST(DeviceWatcher, TimeOutsAreRetriedWithADoublingDelayCappedAtThirtySeconds)
{
    Script script;
    script.mounted = {"/media/ana/SLOW"};
    // Six time-outs cover the doubling and the cap: 2, 4, 8, 16, then 30 in place of 32, and 30
    // again.
    script.answers["/media/ana/SLOW"] = {timed_out(), timed_out(), timed_out(), timed_out(), timed_out(), timed_out()};
    auto watcher = script.watcher();

    std::vector<long> delays;
    for (int pass = 0; pass < 6; ++pass) {
        watcher.run_pass();
        // This reference points into the watcher's own map and is read again after the early pass,
        // so that pass must leave the entry in place.
        const auto& retry = watcher.retries().at("/media/ana/SLOW");
        delays.push_back(std::chrono::duration_cast<std::chrono::seconds>(retry.next_probe_at - script.clock).count());
        // One second is below the shortest delay of two, so the next pass is too early in each
        // round.
        script.clock += 1s;
        watcher.run_pass();   // too early: no probe
        // The clock lands exactly on the due time, so a retry counts as due at that moment and not
        // just after it. In the first round the probe at 0 sets 2, the pass at 1 is skipped and
        // the pass at 2 probes.
        script.clock = retry.next_probe_at;
    }
    EXPECT_EQ(delays, (std::vector<long>{2, 4, 8, 16, 30, 30}));
    // Twelve passes have run but only half of them probed, which shows that the early ones were
    // held back.
    EXPECT_EQ(script.probed.size(), 6u);

    watcher.run_pass();   // the seventh probe answers: announced, settled
    EXPECT_EQ(script.events.size(), 1u);
    EXPECT_TRUE(watcher.retries().empty());
}

TEST(DeviceWatcher, OtherProbeErrorsSettleTheMountSilently)
{
    Script script;
    script.mounted = {"/media/ana/IMG"};
    // The error is of kind Other, so asking again is not expected to help: the second pass must
    // not probe, and nothing is put up for retry.
    script.answers["/media/ana/IMG"] = {platform::io_error(platform::IoKind::Other, "磁盘镜像或虚拟磁盘不能作为独立物理副本")};
    auto watcher = script.watcher();
    watcher.run_pass();
    watcher.run_pass();
    EXPECT_EQ(script.probed.size(), 1u);
    EXPECT_TRUE(script.events.empty());
    EXPECT_TRUE(watcher.retries().empty());
}

// Takes the frames already queued without waiting and reports the batch as written. Each step of a
// test drains once, so the text it checks holds only the events since the last drain.
std::string drain(shell::EventStream& stream)
{
    std::string text;
    auto batch = stream.next_batch(0ms);
    for (const auto& frame : batch.frames)
        text += frame;
    stream.written(batch);
    return text;
}

TEST(DeviceWatcher, AFolderUnderAMediaRootIsInsertedAndRemovedThroughTheEventBus)
{
    kelvarin::testing::TempDir dir;
    auto media_root = fs::canonical(dir.path()) / "media";
    fs::create_directories(media_root);
    kelvarin::testing::DiskTree tree(dir / "facts");
    tree.add_disk("sdb", 8, 16, kelvarin::testing::kUsbBus, true);
    tree.add_partition("sdb", "sdb1", 8, 17, "CARD-0001");
    // The mount is entered before its folder exists. Candidates come from the folders below the
    // media root, so the card appears when A001 is created and vanishes when it is deleted.
    tree.add_mount(media_root / "A001", 8, 17, "exfat", "/dev/sdb1");
    auto facts = tree.facts();
    // The second value makes each folder below the root count as a volume; a plain temporary
    // folder is no mount point and would not be listed otherwise.
    platform::MediaRoots media{{media_root}, true};

    shell::EventBus bus;
    auto stream = bus.open_stream(std::nullopt);
    drain(*stream);   // hello
    // The change report and the clock are not set here, so the watcher has to work without a
    // listener and with its default time.
    WatcherHooks hooks;
    hooks.list_candidates = [&] { return list_candidate_mounts(media); };
    hooks.probe = [&](const fs::path& mount) { return probe_volume_for_watcher(mount, facts); };
    hooks.emit = [&](std::string_view event, const models::VolumeInfo& volume) {
        bus.emit(event, models::volume_info_to_json(volume));
    };
    DeviceWatcher watcher(std::move(hooks));

    watcher.run_pass();
    EXPECT_EQ(drain(*stream), "");
    // Folder and clip are both in place before the pass, because the probe reads the evidence once
    // and a settled mount is not probed again.
    fs::create_directories(media_root / "A001/DCIM/100CANON");
    kelvarin::testing::write_file(media_root / "A001/DCIM/100CANON/IMG_0001.CR3", "raw");
    watcher.run_pass();
    auto inserted = drain(*stream);
    EXPECT_NE(inserted.find("{\"event\":\"card://inserted\",\"payload\":{"), std::string::npos) << inserted;
    // No file-system label: named by its serial, as its copies will be.
    auto expected = "\"mountPoint\":\"" + (media_root / "A001").string() + "\",\"label\":\"CARD-0001\"";
    EXPECT_NE(inserted.find(expected), std::string::npos) << inserted;
    EXPECT_NE(inserted.find("\"isCameraCard\":true,\"cardHint\":\"canon\""), std::string::npos) << inserted;

    fs::remove_all(media_root / "A001");
    watcher.run_pass();
    auto removed = drain(*stream);
    EXPECT_NE(removed.find("{\"event\":\"card://removed\",\"payload\":{"), std::string::npos) << removed;
    // The folder is gone by now, so the mount point and label must come from what the watcher kept
    // at insertion.
    EXPECT_NE(removed.find(expected), std::string::npos) << removed;
}

}  // namespace
