/*
 * Runs the real program against a made-up disk table and drives it through its bridge for tests of
 * card copies and transfers. The constructor lays out folders and disks under one temporary folder
 * and puts their locations into the environment that each start passes on. A start launches the
 * process, reads the launch address from its output and opens the page session, which the command
 * helpers need. Copies and transfers are planned first and then started with values taken from the
 * plan. Results are read both from the bridge and straight from the catalogue, which is located
 * through the process object.
 */
#include "support/card_copy_program.hpp"

#include "support/catalogue_file.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fmt/format.h>
#include <csignal>

namespace kelvarin::testing {

namespace fs = std::filesystem;

namespace {

// start() waits for this text in the program's output before it looks for the launch address
// there.
constexpr std::string_view kRunning = "Kelvarin is running: open ";

}  // namespace

std::string wait_for_session_end(const fs::path& catalogue, const std::string& id, std::chrono::seconds limit)
{
    std::string status;
    eventually(
        [&] {
            auto rows = catalogue_rows(catalogue, "SELECT status FROM copy_sessions WHERE id = '" + id + "'");
            // No row yet counts as an empty status, which is not an end, so a session that is
            // still to be written is waited for as well.
            status = rows.empty() ? "" : rows.front();
            return status == "done" || status == "failed" || status == "cancelled";
        },
        limit, std::chrono::milliseconds(50));
    return status;
}

// Members are initialised in the order the header declares them: root_ must come before base_, and
// base_ before every path derived from it and before tree_. The base is made canonical, so the
// paths in the mount table contain no symbolic links above it.
CardCopyProgram::CardCopyProgram(std::vector<std::string> environment)
    : base_(fs::canonical(root_.path())), media_(base_ / "media"), card_(media_ / "A001"), work_(base_ / "work"),
      backup_disk_(base_ / "backup-disk"), tree_(base_ / "facts"), environment_(std::move(environment))
{
    fs::create_directories(card_);
    fs::create_directories(work_);
    fs::create_directories(backup_disk_);
    tree_.add_disk("sda", 8, 0, kSataBus);
    tree_.add_partition("sda", "sda1", 8, 1, "work-volume");
    tree_.add_disk("sdb", 8, 16, kUsbBus, true);
    tree_.add_partition("sdb", "sdb1", 8, 17, "CARD-0001");
    tree_.add_disk("sdd", 8, 48, kUsbBus);
    tree_.add_partition("sdd", "sdd1", 8, 49, "backup-volume");
    // Comes after both folders exist and the partitions are known; it writes the whole first mount
    // table. 8:17 is the number sdb1 was given above, and the two must agree.
    mount_card(card_, "sdb1", 17);
    environment_.push_back("KELVARIN_TEST_MEDIA_ROOTS=" + media_.string());
    environment_.push_back("KELVARIN_TEST_DISK_FACTS_ROOT=" + tree_.root().string());
}

void CardCopyProgram::mount_card(const fs::path& folder, const std::string& partition, unsigned minor)
{
    // Remembered so that mount_disk can write the same card entry again when it rebuilds the
    // table.
    card_folder_ = folder;
    card_partition_ = partition;
    card_minor_ = minor;
    // The table is rebuilt from nothing, which is how the card's earlier mount disappears. The
    // work volume, the backup disk and the plugged disks therefore have to be listed again each
    // time.
    tree_.clear_mounts();
    tree_.add_mount("/", 8, 1, "ext4", "/dev/sda1");
    tree_.add_mount(backup_disk_, 8, 49, "ext4", "/dev/sdd1");
    for (const auto& disk : disks_)
        tree_.add_mount(disk.folder, disk.major, disk.minor, "ext4", "/dev/" + disk.node);
    tree_.add_mount(folder, 8, minor, "exfat", "/dev/" + partition);
}

void CardCopyProgram::mount_disk(const fs::path& folder, const std::string& node, unsigned major, unsigned minor)
{
    // Dropping an entry with the same node first makes a second call move the disk instead of
    // listing it at two folders.
    std::erase_if(disks_, [&](const PluggedDisk& disk) { return disk.node == node; });
    disks_.push_back({folder, node, major, minor});
    // Passes the card's own remembered values back, so the card stays where it was while the table
    // is written again with the new disk.
    mount_card(card_folder_, card_partition_, card_minor_);
}

bool CardCopyProgram::start(const std::vector<std::string>& seams, const fs::path& binary)
{
    // The session goes before the process it talks to, and the old process object goes before the
    // new one is made; otherwise both would exist on the same data folder. After leave_running()
    // there is no old one to drop.
    page_.reset();
    program_.reset();
    // A copy, so that `seams` lasts for this start only while environment_ keeps what every start
    // gets.
    auto environment = environment_;
    environment.insert(environment.end(), seams.begin(), seams.end());
    program_ = std::make_unique<ProgramProcess>(base_ / "home", std::vector<std::string>{"--headless"}, environment,
                                                binary);
    auto address = launch_address_in(program_->wait_for_output(std::string(kRunning)));
    // On this path program_ stays set, so its output can still be examined, but page_ is empty and
    // no command may be invoked.
    if (address.empty())
        return false;
    page_.emplace(address);
    return true;
}

std::string CardCopyProgram::start_again()
{
    // A local process on the same home folder, while program_ keeps the first one. It gets the
    // lasting environment only, without the seams that were given to start().
    ProgramProcess again(base_ / "home", std::vector<std::string>{"--headless"}, environment_);
    EXPECT_EQ(again.wait(), 0) << again.errors();
    return again.output();
}

void CardCopyProgram::kill()
{
    // The session is dropped, but program_ stays set after the stop because catalogue() asks it
    // for the data folder: queries still work after a kill, commands need another start.
    page_.reset();
    if (program_)
        program_->stop(SIGKILL);
}

std::unique_ptr<ProgramProcess> CardCopyProgram::leave_running()
{
    page_.reset();
    // Leaves program_ null. Until the next start, process(), catalogue() and the queries built on
    // it have nothing to refer to.
    return std::move(program_);
}

CommandReply CardCopyProgram::invoke(std::string_view command, const core::Json& arguments)
{
    return page_->invoke(command, arguments);
}

std::string CardCopyProgram::create_project(std::string_view name, std::string_view organization)
{
    auto created = create_photo_project(*page_, name, work_, organization);
    EXPECT_EQ(created.status, 200) << created.body;
    return created.body.value("id", "");
}

core::Json CardCopyProgram::request(const std::string& project) const
{
    // The mount point is the card folder fixed at construction, not the one last given to
    // mount_card. A test that mounts the card elsewhere has to replace it in the request.
    return {{"projectId", project}, {"mountPoint", card_.string()}, {"cameraSlot", "A"}, {"verify", "full"},
            {"lang", "zh-CN"}};
}

CommandReply CardCopyProgram::plan_copy(const core::Json& req)
{
    constexpr std::string_view kMovedDuringScan = "扫描期间检测到存储卡拔插，请重新扫描并确认";
    constexpr int kAsks = 3;
    auto planned = invoke("plan_copy", {{"req", req}, {"scanId", nullptr}});
    // `asked` counts the first ask, so a limit of 3 allows two repeats. Only a 400 holding the
    // message above is repeated; any other refusal is returned at once. The body is searched as
    // dumped text, so it may be a plain string or an object, and dump() leaves the Chinese
    // characters unescaped by default.
    for (int asked = 1; asked < kAsks && planned.status == 400 && planned.body.dump().find(kMovedDuringScan) != std::string::npos; ++asked)
        planned = invoke("plan_copy", {{"req", req}, {"scanId", nullptr}});
    return planned;
}

std::string CardCopyProgram::start_copy(const core::Json& req)
{
    auto planned = plan_copy(req);
    EXPECT_EQ(planned.status, 200) << planned.body;
    if (planned.status != 200)
        return "";
    // The digest and card id come from the plan just accepted, so the start refers to that scan of
    // that card.
    auto started = invoke("start_copy", {{"req", req},
                                         {"scanDigest", planned.body["scanDigest"]},
                                         {"expectedCardId", planned.body["cardId"]}});
    return answered(started);
}

std::string CardCopyProgram::start_transfer(std::string_view plan, std::string_view start, const core::Json& req,
                                            const std::function<void()>& before_start)
{
    auto planned = invoke(plan, {{"req", req}});
    EXPECT_EQ(planned.status, 200) << planned.body;
    if (planned.status != 200)
        return "";
    // Runs only once the plan was accepted, and before the start command is sent, so what it
    // changes cannot affect the planning.
    if (before_start)
        before_start();
    return answered(invoke(start, {{"previewId", planned.body["previewId"]}}));
}

CardCopyProgram::StartedImport CardCopyProgram::start_import(std::string_view name, const fs::path& parent,
                                                             const fs::path& sources,
                                                             const std::function<void()>& before_start)
{
    auto created = create_photo_project(page(), name, parent);
    EXPECT_EQ(created.status, 200) << created.body;
    std::vector<std::string> files;
    // Lists one level only, in no fixed order, and a subfolder would be passed as a source too.
    for (const auto& entry : fs::directory_iterator(sources))
        files.push_back(entry.path().string());
    StartedImport started;
    // Set before the start, so the caller has the project's folder even when the import is refused
    // and the id is empty.
    started.root = created.body.value("rootPath", "");
    started.id = start_transfer("plan_asset_import", "start_asset_import",
                                {{"projectId", created.body.value("id", "")}, {"sources", files}, {"verify", "quick"}},
                                before_start);
    return started;
}

std::vector<std::string> CardCopyProgram::query(std::string_view sql) { return catalogue_rows(catalogue(), sql); }

void CardCopyProgram::execute(std::string_view sql) { edit_catalogue(catalogue(), sql); }

std::string CardCopyProgram::session_value(const std::string& id, std::string_view column)
{
    // The cast lets a numeric column be read through a query that expects one text column.
    auto rows = query("SELECT CAST(" + std::string(column) + " AS TEXT) FROM copy_sessions WHERE id = '" + id + "'");
    return rows.empty() ? "" : rows.front();
}

core::Json CardCopyProgram::dual_copy_request(std::string& project, const fs::path& work_parent,
                                             const fs::path& backup)
{
    // An id passed in is reused, so a second request goes to the same project and `work_parent` is
    // then ignored.
    if (project.empty()) {
        auto created = create_photo_project(page(), "夜景", work_parent);
        EXPECT_EQ(created.status, 200) << created.body;
        project = created.body.value("id", "");
    }
    auto req = request(project);
    req["backupDir"] = backup.string();
    return req;
}

std::string CardCopyProgram::wait_until_finished(const std::string& id, int seconds)
{
    // Each of the two waits has its own limit, so the call can take up to twice `seconds`.
    const auto status = wait_for_session_end(catalogue(), id, std::chrono::seconds(seconds));
    // The end is stored a moment before the task list shows it: a test reads the list next.
    eventually(
        [&] {
            auto listed = invoke("list_tasks");
            if (listed.status != 200 || !listed.body.is_array())
                return true;   // no program answering: nothing lists the task
            for (const auto& task : listed.body)
                if (task.value("id", "") == id)
                    return task.value("state", "") == status;
            // A task absent from the list has nothing left to catch up, so the wait ends here too.
            return true;
        },
        std::chrono::seconds(seconds));
    return status;
}

void CardCopyProgram::put(const fs::path& path, std::string_view content)
{
    fs::create_directories(path.parent_path());
    write_file(path, content);
}

void CardCopyProgram::put_photos(int count, std::size_t base_size)
{
    // Sizes grow by 97 bytes: with the default base, photo 1 has 4193 bytes of 'b' and photo 2 has
    // 4290 of 'c'. The letters repeat after 26 photos, so photo 27 is 'b' again, but with 6715
    // bytes it still differs from photo 1.
    for (int i = 1; i <= count; ++i)
        put(card_ / fmt::format("DCIM/100CANON/IMG_{:04}.JPG", i),
            std::string(base_size + i * 97, static_cast<char>('a' + i % 26)));
}

void CardCopyProgram::put_logos(const fs::path& folder)
{
    // Both the letter and the length differ: 3145728 bytes of 'a', then 3145729 of 'b' and 3145730
    // of 'c'.
    for (int i = 0; i < 3; ++i)
        write_file_creating_folders(folder / ("logo" + std::to_string(i) + ".png"),
                                    std::string(3 * 1024 * 1024 + i, static_cast<char>('a' + i)));
}

}  // namespace kelvarin::testing
