// A run given up after a cancel while its thread is stuck on a disk that stopped answering (a FUSE
// daemon that stops itself inside a write or a read) changes nothing once the disk answers again:
// no file is created, renamed or grown in any destination or source after the stored cancel (but
// for the one write the disk had already been asked for), no "_conflict-" copy appears beside the
// work of a later run, and the next run to that destination (for a file copy, its retry, in the
// folders it claimed) ends done or names the file that was left with the way on. A run that stops
// by itself after its cancel is never given up, nor is the run started after it.

#include "core/pipeline/writers/exclusive_state.hpp"
#include "store/catalogue/sqlite.hpp"
#include "support/bridge_client.hpp"
#include "support/card_copy_program.hpp"
#include "support/disk_tree.hpp"
#include "support/scratch_volume.hpp"
#include "support/stalling_share.hpp"
#include "support/stoppable_mount.hpp"
#include "support/test_support.hpp"

#include <algorithm>
#include <csignal>
#include <fmt/format.h>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

using namespace kelvarin;
using namespace kelvarin::testing;
using kelvarin::core::Json;
namespace fs = std::filesystem;

namespace {

// A cancel of a stuck run is stored within its patience; a generous limit for a loaded machine.
constexpr auto kCancelLimit = std::chrono::seconds(30);
constexpr auto kRunLimit = std::chrono::seconds(120);

enum class Road { CardCopy, FileCopy, Import, LocalArchive, NasArchive };
// Where the daemon stops: inside a write to the run's staging, inside a write to a file the run
// writes under its final name (the write-in-place road FUSE takes), inside the write of the record
// that road writes before it makes such a file, or inside a read of a source.
enum class Stops { Destination, DestinationMidFile, DestinationRecord, Source };

struct Case {
    Road run;
    Stops stops;
    const char* name;
};

struct Entry {
    std::uintmax_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const Entry&) const = default;
};
using Listing = std::map<std::string, Entry>;

// Every name below `folder` (relative), with its size and modification time.
Listing listing(const fs::path& folder)
{
    Listing names;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0)
            continue;
        names[it->path().lexically_relative(folder).string()] = {
            S_ISREG(info.st_mode) ? static_cast<std::uintmax_t>(info.st_size) : 0,
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
    }
    return names;
}

// What changed from `before` to `after`, as lines for a failure message; the file `held` may have
// grown up to `held_end` (the write the stopped disk had already been asked for).
std::vector<std::string> changes(const Listing& before, const Listing& after, const std::string& held,
                                 std::uintmax_t held_end)
{
    std::vector<std::string> lines;
    for (const auto& [name, entry] : after) {
        auto it = before.find(name);
        if (it == before.end())
            lines.push_back("created " + name);
        else if (it->second != entry && !(name == held && entry.size <= std::max(held_end, it->second.size)))
            lines.push_back("changed " + name + " (" + std::to_string(it->second.size) + " -> " +
                            std::to_string(entry.size) + " bytes)");
    }
    for (const auto& [name, entry] : before)
        if (!after.contains(name))
            lines.push_back("removed " + name);
    return lines;
}

// The catalogue, table by table, each row as the text of its columns, sorted: every row of every table
// but the notification outbox, whose sender marks rows on its own time; of that, the rows of the
// run `id`.
using Rows = std::map<std::string, std::vector<std::string>>;
Rows catalogue_now(const fs::path& catalogue, const std::string& id)
{
    Rows rows;
    auto connection = store::Connection::open(catalogue, store::OpenMode::ReadOnly);
    EXPECT_FALSE(connection.is_error());
    if (connection.is_error())
        return rows;
    std::vector<std::string> tables;
    auto listed = connection->prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name").value();
    while (listed.step().value())
        tables.push_back(listed.text(0).value());
    for (const auto& table : tables) {
        auto statement = connection->prepare(table == "local_notification_outbox"
                                                 ? "SELECT * FROM local_notification_outbox WHERE task_id = '" + id + "'"
                                                 : "SELECT * FROM \"" + table + "\"").value();
        auto& kept = rows[table];
        while (statement.step().value()) {
            std::string row;
            for (int column = 0; column < statement.column_count(); ++column)
                row += statement.display_text(column) + "|";
            kept.push_back(std::move(row));
        }
        // Sorted rather than read in rowid order: some tables have no rowid.
        std::sort(kept.begin(), kept.end());
    }
    return rows;
}

// The rows of `table` that name `id`.
std::vector<std::string> rows_naming(const Rows& rows, const std::string& table, const std::string& id)
{
    std::vector<std::string> found;
    if (auto it = rows.find(table); it != rows.end())
        for (const auto& row : it->second)
            if (row.find(id) != std::string::npos)
                found.push_back(row);
    return found;
}

std::vector<std::string> conflict_copies(const Listing& names)
{
    std::vector<std::string> found;
    for (const auto& [name, entry] : names)
        if (name.find("_conflict-") != std::string::npos)
            found.push_back(name);
    return found;
}

// The entry with `id` of a listing command's answer (an empty object when it is not there).
Json listed(CardCopyProgram& program, std::string_view command, const std::string& id)
{
    auto answer = program.invoke(command);
    if (answer.status != 200)
        return Json::object();
    for (const auto& entry : answer.body)
        if (entry.value("id", "") == id)
            return entry;
    return Json::object();
}

const char* list_command(Road run)
{
    switch (run) {
    case Road::CardCopy: return "list_tasks";
    case Road::FileCopy:
    case Road::Import: return "list_transfer_tasks";
    case Road::LocalArchive: return "list_archive_tasks";
    case Road::NasArchive: return "list_network_archive_tasks";
    }
    return "";
}

// Where the catalogue keeps the run's own row.
const char* task_table(Road run)
{
    switch (run) {
    case Road::CardCopy: return "copy_sessions";
    case Road::FileCopy:
    case Road::Import: return "transfer_tasks";
    case Road::LocalArchive: return "archive_attempts";
    case Road::NasArchive: return "network_archive_tasks";
    }
    return "";
}

const char* cancel_command(Road run)
{
    switch (run) {
    case Road::CardCopy: return "cancel_task";
    case Road::FileCopy:
    case Road::Import: return "cancel_transfer_task";
    case Road::LocalArchive: return "cancel_archive";
    case Road::NasArchive: return "cancel_network_archive";
    }
    return "";
}

// Waits for the run `id` of `run` to end and answers its listed entry.
Json ended(CardCopyProgram& program, Road run, const std::string& id)
{
    Json entry;
    eventually(
        [&] {
            entry = listed(program, list_command(run), id);
            const auto state = text_of(entry, "state");
            return state == "done" || state == "verified" || state == "failed" || state == "cancelled" ||
                   state == "interrupted";
        },
        kRunLimit);
    return entry;
}

// What the text the share's daemon stops on holds: a destination stops inside a write to the
// run's files, a source inside a read of a clip.
std::string stall_text(Road run, Stops stops)
{
    switch (stops) {
    case Stops::Destination: return run == Road::NasArchive ? "clip" : "copy-partials";
    case Stops::DestinationMidFile: return run == Road::CardCopy ? "IMG_" : "clip";
    case Stops::DestinationRecord: return "exclusive-";
    case Stops::Source: return "read:clip";
    }
    return "";
}

class GivenUpRun : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        if (!share_.mount.ready())
            GTEST_SKIP() << share_.mount.why_not();
        share_.show_as_usb_disk(program_.disks());
        // A file system that cannot rename without replacing: files are written under their final
        // names.
        if (GetParam().stops == Stops::DestinationMidFile || GetParam().stops == Stops::DestinationRecord)
            program_.add_environment("KELVARIN_TEST_FILESYSTEM_TYPES=nfs=" + share_.mount.path().string());
        // The share as an SMB client's mount: only there does a NAS archive go.
        if (GetParam().run == Road::NasArchive)
            program_.add_environment("KELVARIN_TEST_FILESYSTEM_TYPES=cifs=" + share_.mount.path().string());
        program_.put_photos(3, 3 * 1024 * 1024);
        ASSERT_TRUE(program_.start()) << program_.process().errors();
        project_ = program_.create_project("夜景");
        project_root_ = program_.query("SELECT root_path FROM projects WHERE id = '" + project_ + "'").at(0);
    }

    // A test that fails while the share is stopped still ends: its program can end once it answers.
    void TearDown() override
    {
        share_.mount.resume();
        if (card_share_)
            card_share_->mount.resume();
    }

    // Starts the run of this case (armed to stop on the share, unless `armed` is false) and
    // answers its id; `destination` and `source` are where it writes and reads.
    std::string start_run(Road run, Stops stops, bool armed = true)
    {
        const auto clips = program_.base() / "clips";
        switch (run) {
        case Road::CardCopy: {
            if (stops == Stops::Source)
                return start_copy_from_stalling_card();
            auto request = program_.request(project_);
            request["backupDir"] = backup_on_share_ = share_.folder("备份").string();
            if (armed)
                share_.mount.arm_stall();
            return program_.start_copy(request);
        }
        case Road::FileCopy: {
            fs::path source = clips;
            if (stops == Stops::Source)
                source = share_.folder("clips");
            write_clips(stops == Stops::Source ? share_.backing_of(source) : source);
            destination_ = stops != Stops::Source ? share_.folder("拷贝") : program_.base() / "拷贝";
            fs::create_directories(stops != Stops::Source ? share_.backing_of(destination_) : destination_);
            sources_ = {source};
            return start_file_copy(armed);
        }
        case Road::LocalArchive: {
            write_clips(fs::path(project_root_) / "素材");
            destination_ = stops != Stops::Source ? share_.folder("归档") : program_.base() / "归档";
            fs::create_directories(stops != Stops::Source ? share_.backing_of(destination_) : destination_);
            if (stops == Stops::Source) {
                // The project whose folder stops answering: one made on the share.
                auto created = create_photo_project(program_.page(), "停住的项目", share_.folder("projects"));
                EXPECT_EQ(created.status, 200) << created.body;
                project_ = created.body.value("id", "");
                project_root_ = created.body.value("rootPath", "");
                write_clips(share_.backing_of(project_root_) / "素材");
            }
            return start_archive(armed);
        }
        case Road::NasArchive:
            write_clips(fs::path(project_root_) / "素材");
            destination_ = share_.folder("NAS");
            fs::create_directories(share_.backing_of(destination_));
            return start_nas_archive(armed);
        case Road::Import: break;   // no case of these runs imports
        }
        return "";
    }

    std::string start_nas_archive(bool armed)
    {
        if (armed)
            share_.mount.arm_stall();
        auto started = program_.invoke("start_network_archive",
                                       {{"req", {{"projectId", project_}, {"targetDir", destination_.string()}}}});
        return answered(started);
    }

    // The card itself on a daemon that stops inside the copy's read of a photo (past the header
    // the scan looks at): mounted over the card's folder, showing the same photos.
    std::string start_copy_from_stalling_card()
    {
        const auto root = program_.base() / "card-share";
        fs::create_directories(root / "backing");
        fs::copy(program_.card(), root / "backing", fs::copy_options::recursive);
        card_share_.emplace(root, "read-body:IMG_", program_.card());
        if (!card_share_->mount.ready())
            return "";
        stalled_ = &*card_share_;
        const auto request = program_.request(project_);
        auto planned = program_.invoke("plan_copy", {{"req", request}, {"scanId", nullptr}});
        EXPECT_EQ(planned.status, 200) << planned.body;
        card_share_->mount.arm_stall();
        auto started = program_.invoke("start_copy", {{"req", request},
                                                      {"scanDigest", planned.body["scanDigest"]},
                                                      {"expectedCardId", planned.body["cardId"]}});
        return answered(started);
    }

    void write_clips(const fs::path& folder)
    {
        for (int i = 0; i < 3; ++i)
            write_file_creating_folders(folder / ("clip" + std::to_string(i) + ".mov"),
                                        std::string(3 * 1024 * 1024 + i, static_cast<char>('a' + i)));
    }

    std::string start_file_copy(bool armed)
    {
        std::vector<std::string> sources;
        for (const auto& source : sources_)
            sources.push_back(source.string());
        auto planned = program_.invoke("plan_file_copy", {{"req",
                                                          {{"sources", sources},
                                                           {"destinations", {destination_.string()}},
                                                           {"verify", "quick"}}}});
        EXPECT_EQ(planned.status, 200) << planned.body;
        if (planned.status != 200)
            return "";
        EXPECT_TRUE(planned.body["blockers"].empty()) << planned.body["blockers"];
        if (armed)
            share_.mount.arm_stall();
        auto started = program_.invoke("start_file_copy", {{"previewId", planned.body["previewId"]}});
        return answered(started);
    }

    std::string start_archive(bool armed)
    {
        if (armed)
            share_.mount.arm_stall();
        auto started =
            program_.invoke("start_archive", {{"req", {{"projectId", project_}, {"targetDir", destination_.string()}}}});
        return answered(started);
    }

    // Every folder the runs of this case write or read, as seen without the share's daemon.
    std::map<std::string, Listing> folders_now()
    {
        std::map<std::string, Listing> all;
        all["share"] = listing(share_.backing);
        if (card_share_)
            all["card"] = listing(card_share_->backing);
        all["work"] = listing(program_.work());
        all["base"] = listing(program_.base() / "拷贝");
        all["archive"] = listing(program_.base() / "归档");
        all["clips"] = listing(program_.base() / "clips");
        return all;
    }

    CardCopyProgram program_;
    TempDir root_;
    StallingShare share_{fs::canonical(root_.path()), stall_text(GetParam().run, GetParam().stops)};
    std::optional<StallingShare> card_share_;
    StallingShare* stalled_ = &share_;   // the share whose daemon stops in this case
    std::string project_;
    std::string project_root_;
    std::string backup_on_share_;
    fs::path destination_;
    std::vector<fs::path> sources_;
};

TEST_P(GivenUpRun, ChangesNothingAfterTheStoredCancelAndTheNextRunToItsDestinationEndsOrNamesWhatWasLeft)
{
    const auto [run, stops, name] = GetParam();
    const auto id = start_run(run, stops);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(stalled_->mount.wait_until_stopped(kRunLimit)) << "the run never reached the share";

    // Cancelled while stuck: given up and stored cancelled after its patience.
    ASSERT_EQ(program_.invoke(cancel_command(run), {{"id", id}}).status, 200);
    Json entry;
    ASSERT_TRUE(eventually(
        [&] {
            entry = listed(program_, list_command(run), id);
            // A NAS archive shows its cancel at once, saying it is still stopping until given up.
            return text_of(entry, "state") == "cancelled" && !text_of(entry, "message").starts_with("已取消，正在停止");
        },
        kCancelLimit))
        << entry.dump();
    // The stored cancel names the disk that did not answer, even when the cancel came before the
    // run's watch asked it.
    EXPECT_NE(text_of(entry, "message").find(stalled_->mount.path().string()), std::string::npos) << entry.dump();
    if (stops == Stops::DestinationMidFile) {
        // It also names the file it left part-written under its final name, and what the next
        // run makes of it.
        const auto left = fs::path(stalled_->stalled().first).filename().string();
        EXPECT_NE(text_of(entry, "message").find(left + "”只写了一部分"), std::string::npos) << entry.dump();
        EXPECT_NE(text_of(entry, "message").find("下次拷到这里时会按源文件重新写入"), std::string::npos) << entry.dump();
    }
    if (stops == Stops::DestinationRecord) {
        // Stuck before it made the file the record names: no file is named as left.
        EXPECT_EQ(text_of(entry, "message").find("上中断的文件"), std::string::npos) << entry.dump();
    }
    auto before = folders_now();
    // The give-up stores the cancel just after it is shown.
    Rows stored;
    EXPECT_TRUE(eventually([&] {
        stored = catalogue_now(program_.catalogue(), id);
        const auto own = rows_naming(stored, task_table(run), id);
        return own.size() == 1 && own.front().find("cancelled") != std::string::npos;
    })) << ::testing::PrintToString(rows_naming(stored, task_table(run), id));

    std::string again;
    if (run == Road::CardCopy && stops == Stops::Destination) {
        // The same card again into the same project, while the given-up run is still stuck.
        again = program_.start_copy(program_.request(project_));
        ASSERT_FALSE(again.empty());
        EXPECT_EQ(wait_for_session_end(program_.catalogue(), again, kRunLimit), "done");
        before["work"] = listing(program_.work());
        stored = catalogue_now(program_.catalogue(), id);
    }

    stalled_->mount.resume();
    EXPECT_FALSE(program_.process().wait_for_output("kelvarin-test-point: given-up-run-ended " + id, kRunLimit).empty())
        << "the given-up run did not end once its disk answered";
    const auto [held, held_end] = stalled_->stalled();
    const auto held_in_backing = fs::path(held).relative_path().string();
    auto after = folders_now();
    for (const auto& [folder, names] : after) {
        const auto changed =
            changes(before[folder], names, folder == (stalled_ == &share_ ? "share" : "card") ? held_in_backing : "", held_end);
        EXPECT_TRUE(changed.empty()) << name << ": the given-up run changed " << folder << " after its stored cancel:\n"
                                     << ::testing::PrintToString(changed);
        EXPECT_TRUE(conflict_copies(names).empty()) << ::testing::PrintToString(conflict_copies(names));
    }
    // Nor in the catalogue: no task row, ledger row, receipt, report or notification of its own;
    // its row is what the give-up stored.
    const auto catalogue = catalogue_now(program_.catalogue(), id);
    for (const auto& [table, rows] : catalogue)
        EXPECT_EQ(rows, stored[table]) << name << ": the given-up run changed the catalogue's " << table
                                       << " after its stored cancel";
    if (run == Road::CardCopy && stops == Stops::Destination) {
        // Exactly one copy of each photo of the card in the project.
        int photos = 0;
        for (const auto& [path, entry] : listing(project_root_))
            photos += fs::path(path).filename().string().starts_with("IMG_") ? 1 : 0;
        EXPECT_EQ(photos, 3) << ::testing::PrintToString(listing(project_root_));
    }

    // The next run to that destination ends done, or names the file left and the way on.
    std::string next;
    switch (run) {
    case Road::CardCopy: {
        auto request = program_.request(project_);
        if (!backup_on_share_.empty())
            request["backupDir"] = backup_on_share_;
        next = program_.start_copy(request);
        break;
    }
    case Road::FileCopy:
        // Its retry: the folders the given-up run claimed are its own.
        next = answered(program_.invoke("retry_transfer_task", {{"id", id}}));
        break;
    case Road::LocalArchive: next = start_archive(false); break;
    case Road::NasArchive:
        // Its resume, into the archive it had begun.
        next = answered(program_.invoke("resume_network_archive", {{"id", id}}));
        break;
    case Road::Import: break;   // no case of these runs imports
    }
    ASSERT_FALSE(next.empty());
    auto last = ended(program_, run, next);
    const auto state = text_of(last, "state");
    for (const auto& [folder, names] : folders_now())
        for (const auto& [path, found] : names)
            EXPECT_EQ(path.find(" (2)"), std::string::npos) << name << ": the next run did not land where the given-up one did";
    // What the given-up run left in that destination went with the next run to it, as an
    // interrupted run's leftovers do, the record of a file it left part-written under its final
    // name included. (A NAS archive is resumed where it was: the files named after it are its
    // archive's own.)
    for (const auto& [folder, names] : folders_now())
        for (const auto& [path, found] : names) {
            if (run != Road::NasArchive) {
                EXPECT_EQ(path.find(id), std::string::npos) << name << ": the given-up run's " << path << " is still there";
            }
        }
    if (stops == Stops::DestinationMidFile) {
        // The file it left part-written is its own: the next run wrote it again from its source.
        EXPECT_TRUE(state == "done" || state == "verified") << last.dump();
        const auto left = stalled_->backing / fs::path(held).relative_path();
        std::optional<fs::path> source;
        for (const auto& folder : {program_.card(), program_.base() / "clips", fs::path(project_root_) / "素材"})
            if (fs::exists(folder))
                for (const auto& entry : fs::recursive_directory_iterator(folder))
                    if (!source && entry.path().filename() == left.filename())
                        source = entry.path();
        ASSERT_TRUE(source.has_value()) << left;
        EXPECT_TRUE(read_file(left) == read_file(*source)) << left << ": not its source's bytes";
    }
    if (state != "done" && state != "verified") {
        const auto message = last.dump();
        EXPECT_EQ(state, "failed") << message;
        EXPECT_NE(message.find(fs::path(held).filename().string()), std::string::npos)
            << "the next run neither ended done nor named the file left: " << message;
        EXPECT_NE(message.find("删除"), std::string::npos) << "the next run does not say the way on: " << message;
    }
}

// A file the write-in-place road had under its final name when its run was given up, stuck on a
// disk that stopped answering: in its first step (made, with no byte yet), in the middle of its
// bytes, or in the commit of the whole file. The give-up names it and tells which (a whole file is
// not called part-written); once the disk answers, the next run to that destination ends done with
// the file equal to its source: a whole one taken as its copy, one cut short written again.
enum class LeftAt { Made, MidFile, Commit };
// How the run that left it ended: given up on its stopped disk, or the program killed at the point
// (for MidFile: the file made and marked, before its first byte; for Commit: every byte written).
enum class Ended { GivenUp, Killed };

struct LeftCase {
    Road run;
    LeftAt at;
    const char* name;
    Ended ended = Ended::GivenUp;
    int file = 1;   // the file it stops in, in the order the run writes them (three of each road)
};

class LeftUnderItsFinalName : public ::testing::TestWithParam<LeftCase> {
protected:
    void SetUp() override
    {
        if (!share_.mount.ready())
            GTEST_SKIP() << share_.mount.why_not();
        share_.show_as_usb_disk(program_.disks());
        // A file system that cannot rename without replacing: files are written under their final
        // names.
        program_.add_environment("KELVARIN_TEST_FILESYSTEM_TYPES=nfs=" + share_.mount.path().string());
        program_.put_photos(3, 3 * 1024 * 1024);
        CardCopyProgram::put_logos(clips());
        write_file(release_, "");
        const std::string point = GetParam().at == LeftAt::Commit  ? "exclusive-file-written"
                                  : GetParam().at == LeftAt::Made ? "exclusive-file-made"
                                                                  : "exclusive-file-begun";
        const auto nth = std::to_string(GetParam().file);
        ASSERT_TRUE(program_.start({"KELVARIN_TEST_POINT=" + point + ":" + nth, "KELVARIN_TEST_POINT_RELEASE=" + release_.string()}))
            << program_.process().errors();
        point_ = point + " " + nth;
    }

    void TearDown() override { share_.mount.resume(); }

    fs::path clips() const { return program_.base() / "clips"; }

    // Starts the run of this case, its destination on the share; answers its id.
    std::string start_run()
    {
        switch (GetParam().run) {
        case Road::CardCopy: {
            request_ = program_.request(program_.create_project("夜景"));
            request_["backupDir"] = share_.folder("备份").string();
            destination_ = share_.backing / "备份";
            return program_.start_copy(request_);
        }
        case Road::FileCopy:
            destination_ = share_.backing / "拷贝";
            return program_.start_transfer("plan_file_copy", "start_file_copy",
                                           {{"sources", {clips().string()}},
                                            {"destinations", {share_.folder("拷贝").string()}},
                                            {"verify", "quick"}});
        case Road::Import: {
            const auto started = program_.start_import("共享项目", share_.folder("projects"), clips());
            destination_ = share_.backing_of(started.root);
            return started.id;
        }
        case Road::LocalArchive: {
            // A project holding the logos, archived onto the share.
            project_ = program_.create_project("夜景");
            project_root_ = program_.query("SELECT root_path FROM projects WHERE id = '" + project_ + "'").at(0);
            for (const auto& entry : fs::directory_iterator(clips()))
                write_file_creating_folders(fs::path(project_root_) / "素材" / entry.path().filename(), read_file(entry.path()));
            destination_ = share_.backing / "归档";
            fs::create_directories(destination_);
            return start_archive();
        }
        default: return "";
        }
    }

    std::string start_archive()
    {
        return answered(program_.invoke(
            "start_archive", {{"req", {{"projectId", project_}, {"targetDir", share_.folder("归档").string()}}}}));
    }

    // The next run to the same destination: the same card again, the project archived again, or
    // the transfer's retry.
    std::string run_again(const std::string& id)
    {
        if (GetParam().run == Road::CardCopy)
            return program_.start_copy(request_);
        if (GetParam().run == Road::LocalArchive)
            return start_archive();
        return answered(program_.invoke("retry_transfer_task", {{"id", id}}));
    }

    // The file below the destination that carries the program's mark of a file being written.
    std::optional<fs::path> marked_file() const
    {
        for (auto it = fs::recursive_directory_iterator(destination_); it != fs::recursive_directory_iterator(); ++it)
            if (it->is_regular_file() && ::getxattr(it->path().c_str(), "user.com.kelvarin.copy-state", nullptr, 0) > 0)
                return it->path();
        return std::nullopt;
    }

    // The file the transaction record below the destination names (a run stopped in a file's
    // first step has not marked it yet).
    std::optional<fs::path> recorded_file() const
    {
        for (auto it = fs::recursive_directory_iterator(destination_); it != fs::recursive_directory_iterator(); ++it)
            if (it->path().filename().string().starts_with("exclusive-")) {
                const auto root = it->path().parent_path().parent_path().parent_path().parent_path();
                auto intent = core::pipeline::ExclusivePublishIntent::parse(read_file(it->path()));
                if (!intent.is_error())
                    return root / intent->relative_path;
            }
        return std::nullopt;
    }

    // The next run to the same destination ends done with `left` holding `source`: whole, taken as
    // the copy; cut short (or empty), written again from its source. Either way no mark, no record
    // and no scope of the stopped run is left, no conflict copy, and the done run leaves no folder
    // of its own.
    void expect_next_run_ends_done_with(const std::string& id, const fs::path& left, const std::string& source)
    {
        const auto next = run_again(id);
        ASSERT_FALSE(next.empty());
        const auto last = ended(program_, GetParam().run, next);
        EXPECT_EQ(text_of(last, "state"), "done") << last.dump();
        EXPECT_TRUE(read_file(left) == source) << left << ": not its source's bytes";
        EXPECT_LT(::getxattr(left.c_str(), "user.com.kelvarin.copy-state", nullptr, 0), 0);
        const auto conflicts = conflict_copies(listing(destination_));
        EXPECT_TRUE(conflicts.empty()) << ::testing::PrintToString(conflicts);
        EXPECT_FALSE(marked_file().has_value()) << marked_file()->string();
        EXPECT_FALSE(fs::exists(destination_ / ".kelvarin/copy-partials"))
            << ::testing::PrintToString(listing(destination_ / ".kelvarin"));
    }

    // The source the file `left` was copied from.
    std::string source_of(const fs::path& left) const
    {
        const auto name = left.filename();
        if (GetParam().run == Road::LocalArchive)
            return read_file(fs::path(project_root_) /
                             left.lexically_relative(destination_ / fs::path(project_root_).filename()));
        return read_file(GetParam().run == Road::CardCopy ? program_.card() / "DCIM/100CANON" / name : clips() / name);
    }

    CardCopyProgram program_;
    TempDir root_;
    StallingShare share_{fs::canonical(root_.path()), "never"};
    fs::path release_ = program_.base() / "release";
    std::string point_;
    Json request_;
    fs::path destination_;
    std::string project_;
    std::string project_root_;
};

TEST_P(LeftUnderItsFinalName, IsNamedByTheGiveUpAndTheNextRunEndsDoneWithTheSourcesBytes)
{
    const auto [run, at, name, how, file] = GetParam();
    const auto id = start_run();
    ASSERT_FALSE(id.empty());
    // Held at the point the program announces; the share stops, then the run goes on into it.
    ASSERT_TRUE(program_.process().wait_for_test_point(point_, kRunLimit))
        << listed(program_, list_command(run), id).dump() << program_.process().errors();
    if (how == Ended::Killed) {
        // Killed there instead: the record of the file it was making names the file left.
        program_.process().stop(SIGKILL);
        const auto left = recorded_file();
        ASSERT_TRUE(left.has_value()) << name << ": no record of the file it was making";
        const auto source = source_of(*left);
        if (at == LeftAt::Commit)
            EXPECT_EQ(fs::file_size(*left), source.size()) << "every byte was written";
        else
            EXPECT_LT(fs::file_size(*left), source.size()) << "cut short";
        ASSERT_TRUE(program_.start()) << program_.process().errors();
        // After the restart, the killed run's stored end (the interrupted copies' list for a card
        // copy, the task list for a transfer or a local archive) names the file on the share, with
        // what the next run does with it.
        ASSERT_FALSE(program_.process().wait_for_output("kelvarin-test-point: interrupted-runs-told", kRunLimit).empty())
            << program_.process().errors();
        const auto stored = listed(program_, run == Road::CardCopy ? "interrupted_sessions" : list_command(run), id);
        const auto on_share = share_.mount.path() / left->lexically_relative(share_.backing);
        const auto told = at == LeftAt::Commit
                              ? "”已全部写入，只是提交没有完成，已原样留在原处，再拷一次即可（与源文件一致时直接沿用）"
                              : "”只写了一部分，已留在原处，下次拷到这里时会按源文件重新写入";
        EXPECT_NE(text_of(stored, "message").find("上中断的文件“" + on_share.string() + told), std::string::npos)
            << name << ": " << stored.dump();
        expect_next_run_ends_done_with(id, *left, source);
        return;
    }
    share_.mount.stop();
    fs::remove(release_);
    ASSERT_TRUE(wait_for_calls_stuck_on_fuse(program_.process().pid(), kRunLimit)) << "the run never reached the share";

    ASSERT_EQ(program_.invoke(cancel_command(run), {{"id", id}}).status, 200);
    Json entry;
    ASSERT_TRUE(eventually([&] { return text_of(entry = listed(program_, list_command(run), id), "state") == "cancelled"; },
                           kCancelLimit))
        << entry.dump();
    share_.mount.resume();
    ASSERT_FALSE(program_.process().wait_for_output("kelvarin-test-point: given-up-run-ended " + id, kRunLimit).empty())
        << "the given-up run did not end once its disk answered";

    // The give-up names the file it left, on the share.
    const auto message = text_of(entry, "message");
    const auto open_quote = message.find("上中断的文件“");
    ASSERT_NE(open_quote, std::string::npos) << name << ": the give-up names no file: " << message;
    const auto named_from = open_quote + std::string("上中断的文件“").size();
    const fs::path named = message.substr(named_from, message.find("”", named_from) - named_from);
    const auto left = share_.backing_of(named);
    ASSERT_TRUE(fs::exists(left)) << name << ": " << left;
    const auto leaf = left.filename().string();
    const auto source = source_of(left);
    if (at == LeftAt::Commit) {
        EXPECT_EQ(fs::file_size(left), source.size()) << "every byte was written";
        EXPECT_NE(message.find(leaf + "”已全部写入，只是提交没有完成"), std::string::npos) << message;
        EXPECT_EQ(message.find("只写了一部分"), std::string::npos) << "a whole file called part-written: " << message;
    } else {
        EXPECT_LT(fs::file_size(left), source.size()) << "cut short";
        if (at == LeftAt::Made) {
            EXPECT_EQ(fs::file_size(left), 0u) << "no byte was written";
        }
        EXPECT_NE(message.find(leaf + "”只写了一部分，已留在原处，下次拷到这里时会按源文件重新写入"), std::string::npos)
            << message;
    }

    expect_next_run_ends_done_with(id, left, source);
}

INSTANTIATE_TEST_SUITE_P(Runs, LeftUnderItsFinalName,
                         ::testing::Values(LeftCase{Road::CardCopy, LeftAt::Made, "CardCopyStoppedInItsFirstStep"},
                                           LeftCase{Road::CardCopy, LeftAt::MidFile, "CardCopyStoppedMidFile"},
                                           LeftCase{Road::CardCopy, LeftAt::Commit, "CardCopyStoppedInTheCommit"},
                                           LeftCase{Road::FileCopy, LeftAt::Made, "FileCopyStoppedInItsFirstStep"},
                                           LeftCase{Road::FileCopy, LeftAt::MidFile, "FileCopyStoppedMidFile"},
                                           LeftCase{Road::FileCopy, LeftAt::Commit, "FileCopyStoppedInTheCommit"},
                                           LeftCase{Road::Import, LeftAt::Made, "ImportStoppedInItsFirstStep"},
                                           LeftCase{Road::Import, LeftAt::MidFile, "ImportStoppedMidFile"},
                                           LeftCase{Road::Import, LeftAt::Commit, "ImportStoppedInTheCommit"},
                                           LeftCase{Road::CardCopy, LeftAt::Made, "CardCopyKilledInItsFirstStep", Ended::Killed},
                                           LeftCase{Road::CardCopy, LeftAt::MidFile, "CardCopyKilledOnceMarked", Ended::Killed},
                                           LeftCase{Road::FileCopy, LeftAt::Made, "FileCopyKilledInItsFirstStep", Ended::Killed},
                                           LeftCase{Road::FileCopy, LeftAt::MidFile, "FileCopyKilledOnceMarked", Ended::Killed},
                                           LeftCase{Road::Import, LeftAt::Made, "ImportKilledInItsFirstStep", Ended::Killed},
                                           LeftCase{Road::Import, LeftAt::MidFile, "ImportKilledOnceMarked", Ended::Killed},
                                           LeftCase{Road::LocalArchive, LeftAt::Made, "LocalArchiveKilledInItsFirstStep", Ended::Killed},
                                           LeftCase{Road::LocalArchive, LeftAt::MidFile, "LocalArchiveKilledOnceMarked", Ended::Killed},
                                           LeftCase{Road::CardCopy, LeftAt::Commit, "CardCopyKilledInTheCommit", Ended::Killed},
                                           LeftCase{Road::FileCopy, LeftAt::Commit, "FileCopyKilledInTheCommit", Ended::Killed},
                                           LeftCase{Road::Import, LeftAt::Commit, "ImportKilledInTheCommit", Ended::Killed},
                                           LeftCase{Road::LocalArchive, LeftAt::Commit, "LocalArchiveKilledInTheCommit", Ended::Killed},
                                           // Stopped in the last file: the next run writes nothing, and still
                                           // leaves no folder of its own.
                                           LeftCase{Road::CardCopy, LeftAt::Commit, "CardCopyKilledInTheLastFilesCommit",
                                                    Ended::Killed, 3},
                                           LeftCase{Road::CardCopy, LeftAt::Commit, "CardCopyStoppedInTheLastFilesCommit",
                                                    Ended::GivenUp, 3},
                                           LeftCase{Road::FileCopy, LeftAt::Commit, "FileCopyKilledInTheLastFilesCommit",
                                                    Ended::Killed, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// What a run given up on a stopped destination left there (its partials, which its fenced thread
// cannot take away) is removed at the next start, touching nothing else; a destination that does
// not answer then holds nothing up: it is named in the log and left for a later start.
class GivenUpRunLeftovers : public GivenUpRun {};

TEST_P(GivenUpRunLeftovers, AreRemovedAtTheNextStartThatReachesTheirDestination)
{
    const auto [run, stops, name] = GetParam();
    const auto id = start_run(run, stops);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(share_.mount.wait_until_stopped(kRunLimit)) << "the run never reached the share";
    ASSERT_EQ(program_.invoke(cancel_command(run), {{"id", id}}).status, 200);
    ASSERT_TRUE(eventually([&] { return text_of(listed(program_, list_command(run), id), "state") == "cancelled"; },
                           kCancelLimit));
    share_.mount.resume();
    ASSERT_FALSE(program_.process().wait_for_output("kelvarin-test-point: given-up-run-ended " + id, kRunLimit).empty());

    auto staging = [&] {
        std::vector<std::string> left;
        for (const auto& [path, entry] : listing(share_.backing))
            if (path.find("copy-partials/" + id) != std::string::npos)
                left.push_back(path);
        return left;
    };
    ASSERT_FALSE(staging().empty()) << name << ": the given-up run left no staging to remove";
    const auto before = listing(share_.backing);

    // The next start, with the destination stopped: it comes up, and says which one it left.
    ASSERT_EQ(program_.process().stop(SIGTERM), 0);
    share_.mount.stop();
    ASSERT_TRUE(program_.start()) << program_.process().errors();
    EXPECT_TRUE(program_.process().wait_for_test_point("given-up-staging-swept", kRunLimit));
    EXPECT_EQ(program_.invoke(list_command(run)).status, 200);
    const auto said = program_.process().output() + program_.process().errors();
    EXPECT_NE(said.find("没有响应，放弃的任务 " + id), std::string::npos) << said;
    share_.mount.resume();
    EXPECT_EQ(listing(share_.backing), before) << name << ": a start changed the stopped destination";

    // The next start that reaches it removes the run's staging, and only that.
    ASSERT_EQ(program_.process().stop(SIGTERM), 0);
    ASSERT_TRUE(program_.start()) << program_.process().errors();
    EXPECT_TRUE(program_.process().wait_for_test_point("given-up-staging-swept", kRunLimit));
    EXPECT_TRUE(staging().empty()) << name << ": " << ::testing::PrintToString(staging());
    for (const auto& change : changes(before, listing(share_.backing), "", 0)) {
        const bool staging_went = change.find(id) != std::string::npos || change.ends_with("copy-partials") ||
                                  (change.starts_with("changed ") && change.find(".kelvarin (") != std::string::npos);
        EXPECT_TRUE(staging_went) << name << ": the start changed more than the given-up run's staging: " << change;
    }
    EXPECT_TRUE(program_.query("SELECT scope FROM given_up_staging").empty());
}

// What given-up runs left on a destination whose disk is not connected at the next start stays
// recorded, the log saying it waits for the disk; the first start that finds the disk back clears
// it, on either road (a volume that publishes in place holds transaction records, resolved as a
// run's recovery resolves them), naming the file system as it is.
TEST(GivenUpStagingSweep, WaitsForADiskThatIsNotConnectedAndClearsWhatWasLeftOnceItIsBack)
{
    CardCopyProgram program;
    const auto disk = program.base() / "media" / "BACKUP";   // a disk as the media roots show one
    const auto root = disk / "备份";
    const std::string partials = "4a0c1e2f-3b5d-4c6e-8f7a-9b0c1d2e3f40";
    const std::string records = "5b1d2f30-4c6e-4d7f-9a8b-0c1d2e3f4051";
    const std::string complete_token = "6c2e3041-5d7f-4e80-8b9c-1d2e3f405162";
    const std::string never_token = "7d3f4152-6e80-4f91-9cad-2e3f40516273";
    auto owner = [](const std::string& scope) { return "kelvarin-copy-partials-v1\nscope=" + scope + "\npid=2147483646\n"; };
    const auto batch_scope = root / ".kelvarin/copy-partials" / partials;
    write_file_creating_folders(batch_scope / ".owner", owner(partials));
    write_file(batch_scope / "0d9f3c1a-7e2b-4f6a-8c5d-1b2a3c4d5e6f.kvpart", std::string(4096, 'p'));
    const auto in_place_scope = root / ".kelvarin/copy-partials" / records;
    write_file_creating_folders(in_place_scope / ".owner", owner(records));
    write_file(in_place_scope / ("exclusive-" + complete_token + ".json"),
               core::pipeline::ExclusivePublishIntent{1, complete_token, "A001/C0001.MP4", 5}.to_json());
    write_file(in_place_scope / ("exclusive-" + never_token + ".json"),
               core::pipeline::ExclusivePublishIntent{1, never_token, "A001/C0002.MP4", 7}.to_json());
    // A clip the given-up run had made and marked, cut short (here with no byte): its own
    // unfinished write, which the sweep takes away so that the next copy writes it whole.
    const std::string cut_token = "8e405263-7f91-4fa2-8dbe-3f4051627384";
    write_file(in_place_scope / ("exclusive-" + cut_token + ".json"),
               core::pipeline::ExclusivePublishIntent{1, cut_token, "A001/C0003.MP4", 9}.to_json());
    const auto cut = root / "A001/C0003.MP4";
    write_file_creating_folders(cut, "");
    const auto writing = core::pipeline::ExclusivePublishState{1, cut_token, 9, core::pipeline::ExclusivePublishPhase::Writing}.to_json();
    ASSERT_EQ(::setxattr(cut.c_str(), "user.com.kelvarin.copy-state", writing.data(), writing.size(), 0), 0);
    const auto complete = root / "A001/C0001.MP4";
    write_file_creating_folders(complete, "whole");
    const auto mark = core::pipeline::ExclusivePublishState{1, complete_token, 5, core::pipeline::ExclusivePublishPhase::Complete}.to_json();
    ASSERT_EQ(::setxattr(complete.c_str(), "user.com.kelvarin.copy-state", mark.data(), mark.size(), 0), 0);

    ASSERT_TRUE(program.start()) << program.process().errors();
    program.execute(fmt::format("INSERT INTO given_up_staging (scope, root) VALUES ('{}', '{}'), ('{}', '{}');", partials,
                                root.string(), records, root.string()));
    ASSERT_EQ(program.process().stop(SIGTERM), 0);

    // Unplugged: the start comes up, keeps both records and says it waits for the disk.
    const auto away = program.base() / "BACKUP-unplugged";
    fs::rename(disk, away);
    ASSERT_TRUE(program.start()) << program.process().errors();
    EXPECT_TRUE(program.process().wait_for_test_point("given-up-staging-swept", kRunLimit));
    auto said = program.process().output() + program.process().errors();
    for (const auto& scope : {partials, records})
        EXPECT_NE(said.find(fmt::format("磁盘 {} 未连接，放弃的任务 {} 留在 {} 的临时文件等它接回后再清理", disk.string(), scope,
                                        root.string())),
                  std::string::npos)
            << said;
    EXPECT_EQ(said.find("已清理放弃的任务"), std::string::npos) << said;
    EXPECT_EQ(program.query("SELECT CAST(count(*) AS TEXT) FROM given_up_staging"), std::vector<std::string>{"2"});
    ASSERT_EQ(program.process().stop(SIGTERM), 0);

    // Back: the next start clears both and forgets them.
    fs::rename(away, disk);
    ASSERT_TRUE(program.start()) << program.process().errors();
    EXPECT_TRUE(program.process().wait_for_test_point("given-up-staging-swept", kRunLimit));
    said = program.process().output() + program.process().errors();
    EXPECT_EQ(said.find("未知文件"), std::string::npos) << said;
    EXPECT_EQ(said.find("ext4 等 Linux 文件系统"), std::string::npos) << said;
    EXPECT_TRUE(program.query("SELECT scope FROM given_up_staging").empty()) << said;
    EXPECT_FALSE(fs::exists(root / ".kelvarin/copy-partials")) << said;
    EXPECT_EQ(read_file(complete), "whole");
    EXPECT_LT(::getxattr(complete.c_str(), "user.com.kelvarin.copy-state", nullptr, 0), 0) << "its commit was finished";
    EXPECT_FALSE(fs::exists(root / "A001/C0002.MP4"));
    EXPECT_FALSE(fs::exists(cut)) << "the given-up run's own unfinished write is left for the next copy to write whole";
}

// The same for a disk mounted outside the media roots (fstab, by hand): unplugged at the start, it
// leaves its mount point behind as an empty folder of the disk above, where the root is missing.
// That is the disk away, not a deleted folder: the record stays and the log says it waits for the
// disk; the first start that finds it mounted there again clears what was left and forgets it.
TEST(GivenUpStagingSweep, WaitsForADiskMountedOutsideTheMediaRootsAndClearsOnceItIsBack)
{
    CardCopyProgram program;
    ScratchVolume disk(ScratchVolume::Kind::Ext4Image, program.base() / "srv" / "backup-disk");
    if (!disk.ready())
        GTEST_SKIP() << disk.why_not();
    const auto list_disk = [&] {
        struct stat mounted {};
        ASSERT_EQ(::stat(disk.path().c_str(), &mounted), 0);
        program.disks().add_mount(disk.path(), major(mounted.st_dev), minor(mounted.st_dev), "ext4", "/dev/sde");
    };
    ASSERT_NO_FATAL_FAILURE(list_disk());
    const auto root = disk.path() / "备份";
    const std::string scope = "8e405263-7f91-4a02-9bde-3f4051627384";
    const auto partials = root / ".kelvarin/copy-partials" / scope;
    write_file_creating_folders(partials / ".owner", "kelvarin-copy-partials-v1\nscope=" + scope + "\npid=2147483646\n");
    write_file(partials / "0d9f3c1a-7e2b-4f6a-8c5d-1b2a3c4d5e6f.kvpart", std::string(4096, 'p'));

    // Recorded as a give-up records it: the root, and where its disk was mounted.
    ASSERT_TRUE(program.start()) << program.process().errors();
    program.execute(fmt::format("INSERT INTO given_up_staging (scope, root) VALUES ('{}', '{}');"
                                "INSERT INTO destination_mounts (root, mount_point) VALUES ('{}', '{}');",
                                scope, root.string(), root.string(), disk.path().string()));
    ASSERT_EQ(program.process().stop(SIGTERM), 0);

    ASSERT_TRUE(disk.unplug());
    program.mount_card(program.card(), "sdb1", 17);
    ASSERT_TRUE(program.start()) << program.process().errors();
    EXPECT_TRUE(program.process().wait_for_test_point("given-up-staging-swept", kRunLimit));
    auto said = program.process().output() + program.process().errors();
    // The disk is named by the mount point it had, as the user mounted it.
    EXPECT_NE(said.find(fmt::format("磁盘 {} 未连接，放弃的任务 {} 留在 {} 的临时文件等它接回后再清理",
                                    disk.path().string(), scope, root.string())),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("已清理放弃的任务"), std::string::npos) << said;
    EXPECT_EQ(program.query("SELECT scope FROM given_up_staging"), std::vector<std::string>{scope});
    ASSERT_EQ(program.process().stop(SIGTERM), 0);

    ASSERT_TRUE(disk.plug_back());
    ASSERT_NO_FATAL_FAILURE(list_disk());
    ASSERT_TRUE(program.start()) << program.process().errors();
    EXPECT_TRUE(program.process().wait_for_test_point("given-up-staging-swept", kRunLimit));
    said = program.process().output() + program.process().errors();
    EXPECT_TRUE(program.query("SELECT scope FROM given_up_staging").empty()) << said;
    EXPECT_FALSE(fs::exists(partials)) << said;
}

INSTANTIATE_TEST_SUITE_P(Runs, GivenUpRun,
                         ::testing::Values(Case{Road::CardCopy, Stops::Destination, "CardCopyDestinationStops"},
                                           Case{Road::CardCopy, Stops::DestinationMidFile, "CardCopyDestinationStopsMidFile"},
                                           Case{Road::CardCopy, Stops::DestinationRecord, "CardCopyDestinationStopsInARecord"},
                                           Case{Road::CardCopy, Stops::Source, "CardCopySourceStops"},
                                           Case{Road::FileCopy, Stops::Destination, "FileCopyDestinationStops"},
                                           Case{Road::FileCopy, Stops::DestinationMidFile, "FileCopyDestinationStopsMidFile"},
                                           Case{Road::FileCopy, Stops::DestinationRecord, "FileCopyDestinationStopsInARecord"},
                                           Case{Road::FileCopy, Stops::Source, "FileCopySourceStops"},
                                           Case{Road::LocalArchive, Stops::Destination, "LocalArchiveDestinationStops"},
                                           Case{Road::LocalArchive, Stops::DestinationMidFile, "LocalArchiveDestinationStopsMidFile"},
                                           Case{Road::LocalArchive, Stops::Source, "LocalArchiveSourceStops"},
                                           Case{Road::NasArchive, Stops::Destination, "NasArchiveDestinationStops"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A run whose source stops leaves nothing on the stopped disk.
INSTANTIATE_TEST_SUITE_P(Runs, GivenUpRunLeftovers,
                         ::testing::Values(Case{Road::CardCopy, Stops::Destination, "CardCopy"},
                                           Case{Road::FileCopy, Stops::Destination, "FileCopy"},
                                           Case{Road::LocalArchive, Stops::Destination, "LocalArchive"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A run cancelled while it works that stops by itself, and its next run started at once: the same
// card copied again, the file copy or the local archive retried, the NAS archive resumed under the
// same attempt id. The next run is held until the watch the cancel started has ended, and then
// ends as it would have without the cancel: a watch gives up only the run it was made for.
class RunAfterACancel : public GivenUpRun {
protected:
    // How far a NAS run copies before it holds.
    static constexpr std::uintmax_t kNasHeldAfter = 1024 * 1024;

    void SetUp() override
    {
        SKIP_WITHOUT_TEST_SEAMS();
        // Long enough that the first run's own stop surely comes within it, on any machine.
        program_.add_environment("KELVARIN_TEST_GIVE_UP_PATIENCE_MS=60000");
        if (GetParam().run == Road::NasArchive) {
            program_.add_environment("KELVARIN_TEST_NAS_HOLD_AFTER_BYTES=" + std::to_string(kNasHeldAfter));
            program_.add_environment("KELVARIN_TEST_NAS_RELEASE_FILE=" + go_on_.string());
        } else {
            program_.add_environment("KELVARIN_TEST_POINT=copy-run-starting:1,copy-run-starting:2");
            program_.add_environment("KELVARIN_TEST_POINT_RELEASE=" + held_.string());
        }
        GivenUpRun::SetUp();
    }

    // Holds the next run of this case where it starts copying, or lets every run go on.
    void hold(bool holding)
    {
        // A NAS run holds until its file exists; any other run while its file exists.
        const bool nas = GetParam().run == Road::NasArchive;
        if (holding != nas)
            write_file(nas ? go_on_ : held_, "");
        else
            fs::remove(nas ? go_on_ : held_);
    }

    // Whether the `pass`-th run of this case (the one of task `id`) holds where it starts copying.
    bool holds(const std::string& id, int pass)
    {
        if (GetParam().run != Road::NasArchive)
            return program_.process().wait_for_test_point("copy-run-starting " + std::to_string(pass), kRunLimit);
        return eventually(
            [&] {
                const auto entry = listed(program_, list_command(Road::NasArchive), id);
                return text_of(entry, "state") == "running" && text_of(entry, "phase") == "copying"
                       && entry.value("bytesDone", std::uintmax_t(0)) >= kNasHeldAfter;
            },
            kRunLimit, std::chrono::milliseconds(100));
    }

    // Starts the next run after the stopped run `first` as soon as the program takes it, and
    // answers its id. A NAS attempt is resumed while its run may still be on its way out: the
    // resume is asked again until the run has let go of the project (each refusal changes nothing).
    std::string start_next(const std::string& first)
    {
        auto until_taken = [&](std::string_view command) {
            CommandReply reply;
            eventually([&] { return (reply = program_.invoke(command, {{"id", first}})).status == 200; }, kRunLimit,
                       std::chrono::milliseconds(1));
            return answered(reply);
        };
        switch (GetParam().run) {
        case Road::CardCopy: {
            auto request = program_.request(project_);
            request["backupDir"] = backup_on_share_;
            return program_.start_copy(request);
        }
        case Road::FileCopy: return answered(program_.invoke("retry_transfer_task", {{"id", first}}));
        // The attempt lets go of its project just after its end is shown.
        case Road::LocalArchive: return until_taken("retry_archive");
        case Road::NasArchive: return until_taken("resume_network_archive");
        case Road::Import: break;   // no case of these runs imports
        }
        return "";
    }

    // The end the stopped run `first` stored for itself.
    std::string first_end(const std::string& first)
    {
        if (GetParam().run != Road::NasArchive)
            return listed(program_, list_command(GetParam().run), first).dump();
        // Kept with the attempt's earlier runs once it is resumed.
        return program_.query("SELECT state || ' ' || coalesce(error, '') FROM network_archive_runs WHERE attempt_id = '"
                              + first + "' AND run_sequence = 1")
            .at(0);
    }

    const fs::path held_ = root_.path() / "hold-where-copying-starts";
    const fs::path go_on_ = root_.path() / "let-the-nas-run-go-on";
};

TEST_P(RunAfterACancel, EndsAsItWouldWithoutTheCancel)
{
    const auto run = GetParam().run;
    hold(true);
    const auto first = start_run(run, Stops::Destination, false);
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(holds(first, 1)) << "the first run never started copying";
    ASSERT_EQ(program_.invoke(cancel_command(run), {{"id", first}}).status, 200);
    if (run != Road::NasArchive) {
        // Let go at its point, it meets its cancel; the point holds the next run once it has ended.
        hold(false);
        Json stopped;
        ASSERT_TRUE(eventually(
            [&] { return text_of(stopped = listed(program_, list_command(run), first), "state") == "cancelled"; },
            kRunLimit, std::chrono::milliseconds(20)))
            << stopped.dump();
        hold(true);
    }
    const auto next = start_next(first);
    ASSERT_FALSE(next.empty());
    // The first run stopped by itself: its own end, not a give-up.
    const auto ended_first = first_end(first);
    EXPECT_NE(ended_first.find("cancelled"), std::string::npos) << ended_first;
    EXPECT_EQ(ended_first.find("没有在取消后及时停止"), std::string::npos) << ended_first;

    ASSERT_TRUE(holds(next, 2)) << "the next run never started copying";
    ASSERT_FALSE(program_.process().wait_for_output("kelvarin-test-point: give-up-watch-ended " + first, kRunLimit).empty())
        << "the cancel's watch never ended";
    hold(false);
    const auto last = ended(program_, run, next);
    const auto state = text_of(last, "state");
    EXPECT_TRUE(state == "done" || state == "verified") << last.dump();
}

INSTANTIATE_TEST_SUITE_P(Runs, RunAfterACancel,
                         ::testing::Values(Case{Road::CardCopy, Stops::Destination, "CardCopyCopiedAgain"},
                                           Case{Road::FileCopy, Stops::Destination, "FileCopyRetried"},
                                           Case{Road::LocalArchive, Stops::Destination, "LocalArchiveRetried"},
                                           Case{Road::NasArchive, Stops::Destination, "NasArchiveResumed"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
