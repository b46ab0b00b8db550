#pragma once
// The real program with the media-roots and disk-facts seams over a fake disk tree: a fixed work
// volume, a removable card ("CARD-0001", exFAT) mounted under the media root and a backup disk
// mounted inside the work volume. Tests of card copies start it, stop it hard, start it again
// on the same data, and read the catalogue read-only between steps.

#include "core/encoding/json.hpp"
#include "support/bridge_client.hpp"
#include "support/disk_tree.hpp"
#include "support/program_process.hpp"
#include "support/test_support.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::testing {

// The status of the copy session `id` in `catalogue` once it ends ("done", "failed", "cancelled"),
// or the last one seen after `limit`.
std::string wait_for_session_end(const std::filesystem::path& catalogue, const std::string& id,
                                 std::chrono::seconds limit);

class CardCopyProgram {
public:
    // `environment` adds seams ("NAME=value") to every start.
    explicit CardCopyProgram(std::vector<std::string> environment = {});

    // Adds a seam ("NAME=value") to every later start.
    void add_environment(std::string seam) { environment_.push_back(std::move(seam)); }
    // Starts the program (again) on the same data, with `seams` added for this start only; false
    // when it did not come up. `binary`: another build of the program (a benchmark's earlier one).
    bool start(const std::vector<std::string>& seams = {}, const std::filesystem::path& binary = KELVARIN_BINARY);
    // Ends it with SIGKILL, as a power cut would.
    void kill();
    // Hands the running program over to the caller, who ends it: the next start runs beside it
    // on the same data (a program that has not ended yet, stuck in a call on a stopped disk).
    std::unique_ptr<ProgramProcess> leave_running();
    // Runs the program a second time while it runs, as a user does: that start hands over to the
    // running one and ends. Answers what it printed (the fresh launch address, without a window).
    std::string start_again();
    ProgramProcess& process() { return *program_; }
    BridgeSession& page() { return *page_; }
    CommandReply invoke(std::string_view command, const core::Json& arguments = core::Json::object());

    // A project on the work volume; answers its id.
    std::string create_project(std::string_view name, std::string_view organization = "flat");
    // A request for the card into `project`, full verification, no backup.
    core::Json request(const std::string& project) const;
    // A request for the card into the photo project "夜景" under `work_parent` and to `backup`; the
    // project is made by the first call, which keeps its id in `project`.
    core::Json dual_copy_request(std::string& project, const std::filesystem::path& work_parent,
                                 const std::filesystem::path& backup);
    // Plans `req` as the page does after a test moved the card: a plan refused because the card's
    // mount changed while it was scanned is asked again, as the refusal says to. The program's
    // watcher sees a mount the test just changed on its next pass, which may fall inside the scan.
    CommandReply plan_copy(const core::Json& req);
    // Plans and starts `req`; answers the task id ("" and a test failure when refused).
    std::string start_copy(const core::Json& req);
    // Plans the transfer `req` with the command `plan` (a file copy's or an import's) and starts
    // its preview with `start`, running `before_start` in between (to arm a disk to stop, say);
    // answers the task id ("" and a test failure when refused).
    std::string start_transfer(std::string_view plan, std::string_view start, const core::Json& req,
                               const std::function<void()>& before_start = {});
    struct StartedImport {
        std::string id;               // the task's ("" and a test failure when refused)
        std::filesystem::path root;   // the project's
    };
    // Imports every file in the folder `sources` into a new photo project `name` made in `parent`
    // (as create_photo_project makes it), planned and started as start_transfer does it.
    StartedImport start_import(std::string_view name, const std::filesystem::path& parent,
                               const std::filesystem::path& sources, const std::function<void()>& before_start = {});

    // One column of a session row as text ("" when there is no row or the value is NULL).
    std::string session_value(const std::string& id, std::string_view column);
    // Rows of `sql` (one text column) in order.
    std::vector<std::string> query(std::string_view sql);
    // Runs `sql` on the catalogue through a connection of the test's own.
    void execute(std::string_view sql);
    // The status once the session ends ("done", "failed", "cancelled"), or the last one seen after `seconds`.
    std::string wait_until_finished(const std::string& id, int seconds = 120);

    static void put(const std::filesystem::path& path, std::string_view content);
    // `count` photos DCIM/100CANON/IMG_0001.JPG … on the card, each of its own size and content.
    void put_photos(int count, std::size_t base_size = 4096);
    // Three logos logo0.png … in `folder`, each of its own content and a little over 3 MiB: long
    // enough to be stopped in the middle of, and named so that an import routes them into the
    // photo project's logo folder.
    static void put_logos(const std::filesystem::path& folder);

    // The fake disk tree, for a test that labels or replaces the card's partition.
    DiskTree& disks() { return tree_; }
    // The mount table again, with the card mounted at `folder` from the partition /dev/`partition`
    // (8:`minor`): a card taken out and put back, perhaps under another folder name.
    void mount_card(const std::filesystem::path& folder, const std::string& partition, unsigned minor);
    // Lists the file system of /dev/`node` (`major`:`minor`) mounted at `folder` in the mount table,
    // through every later `mount_card` too: a disk plugged in beside the card, or the same disk
    // mounted again at another folder (a node listed before moves there).
    void mount_disk(const std::filesystem::path& folder, const std::string& node, unsigned major, unsigned minor);

    const std::filesystem::path& card() const { return card_; }
    const std::filesystem::path& work() const { return work_; }
    const std::filesystem::path& backup_disk() const { return backup_disk_; }
    const std::filesystem::path& base() const { return base_; }
    std::filesystem::path catalogue() const { return program_->data_directory() / "kelvarin.db"; }

private:
    TempDir root_;
    std::filesystem::path base_;
    std::filesystem::path media_;
    std::filesystem::path card_;
    std::filesystem::path work_;
    std::filesystem::path backup_disk_;
    DiskTree tree_;
    struct PluggedDisk {
        std::filesystem::path folder;
        std::string node;
        unsigned major = 0;
        unsigned minor = 0;
    };
    std::vector<PluggedDisk> disks_;
    std::filesystem::path card_folder_;
    std::string card_partition_;
    unsigned card_minor_ = 0;
    std::vector<std::string> environment_;
    std::unique_ptr<ProgramProcess> program_;
    std::optional<BridgeSession> page_;
};

}  // namespace kelvarin::testing
