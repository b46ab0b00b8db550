// Asset imports through the real program into new projects of every built-in preset, on a volume
// that renames without replacing and on one that publishes by exclusive creation, whole folders and
// split into their leaves: every category the planner gives (a folder of files it cannot place is
// "other", and so is an empty folder) lands in its folder of the project, made by the run where the
// project never had it, and the import ends done with every file and folder at its planned place.
// A category folder the run cannot make (a file or a link stands in its place) fails the import
// naming the folder and the way on; once the way is clear, its retry ends done.
// The project's recount, at the end of an import and on the project page, writes only the counted
// files that changed in the folder and refuses a folder inside that another project owns.

#include "core/ownership/owner_identity.hpp"
#include "core/ownership/owner_marker_files.hpp"
#include "support/bridge_client.hpp"
#include "support/catalogue_file.hpp"
#include "support/pinned_directory_fixture.hpp"
#include "support/disk_tree.hpp"
#include "support/program_process.hpp"
#include "support/test_support.hpp"

#include <fmt/format.h>
#include <functional>
#include <map>
#include <optional>
#include <set>

using namespace kelvarin;
using namespace kelvarin::testing;
using core::Json;
namespace fs = std::filesystem;

namespace {

// One chosen folder or file of the import and the category the planner gives it.
struct Source {
    std::string name;
    std::string category;
};

const std::vector<Source> kSources = {
    {"logo", "logo"},       {"music", "music"},     {"sfx", "sfx"},       {"graphics", "graphics"},
    {"lut", "lut"},         {"reference", "stills"},   {"misc", "other"},    {"empty", "other"},
    {"tree", "other"},      {"clip.MOV", "other"},
};

class AssetImportProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Folders named for their category hold files of any kind; the others hold files no rule
        // places, an empty folder, and a tree with an empty folder deep inside.
        for (const auto* folder : {"logo", "music", "sfx", "graphics", "lut", "reference"}) {
            write_file_creating_folders(assets_ / folder / "a.bin", std::string("a of ") + folder);
            write_file_creating_folders(assets_ / folder / "inner" / "b.bin", std::string("b of ") + folder);
        }
        write_file_creating_folders(assets_ / "misc" / "take.MOV", "take");
        write_file_creating_folders(assets_ / "misc" / "data.bin", "data");
        fs::create_directories(assets_ / "empty");
        write_file_creating_folders(assets_ / "tree" / "a" / "b" / "deep.bin", "deep");
        fs::create_directories(assets_ / "tree" / "a" / "hollow");
        fs::create_directories(assets_ / "tree" / "hollow");
        write_file(assets_ / "clip.MOV", "clip");

        tree_.add_disk("sda", 8, 0, kSataBus);
        tree_.add_partition("sda", "sda1", 8, 1, "work-volume");
        tree_.add_mount("/", 8, 1, "ext4", "/dev/sda1");
        program_.emplace(base_ / "home", std::vector<std::string>{"--headless"},
                         std::vector<std::string>{"KELVARIN_TEST_DISK_FACTS_ROOT=" + tree_.root().string(),
                                                  "KELVARIN_TEST_FILESYSTEM_TYPES=nfs=" + exclusive_.string()});
        auto address = program_->wait_for_launch_address();
        ASSERT_FALSE(address.empty()) << program_->errors();
        page_.emplace(address);
    }

    void TearDown() override
    {
        if (!page_)
            return;
        page_->post("/ipc/confirm_close");
        EXPECT_EQ(program_->wait(), 0) << program_->errors();
    }

    // A new project of `preset` in `parent`; answers its id and root.
    std::pair<std::string, fs::path> create_project(const std::string& name, const std::string& preset,
                                                    const fs::path& parent)
    {
        fs::create_directories(parent);
        auto created = page_->invoke("create_project", {{"input",
                                                         {{"name", name},
                                                          {"shootDate", "2026-03-01"},
                                                          {"presetId", preset},
                                                          {"ingestOrganization", "flat"},
                                                          {"parentDir", parent.string()},
                                                          {"lang", "zh-CN"}}}});
        EXPECT_EQ(created.status, 200) << created.body;
        return {created.body.value("id", ""), fs::path(created.body.value("rootPath", ""))};
    }

    Json plan(const std::string& project, const std::vector<Source>& sources, bool split)
    {
        Json paths = Json::array();
        for (const auto& source : sources)
            paths.push_back((assets_ / source.name).string());
        auto planned = page_->invoke("plan_asset_import", {{"req",
                                                           {{"projectId", project},
                                                            {"sources", paths},
                                                            {"destinations", Json::array()},
                                                            {"verify", "full"},
                                                            {"splitFolders", split}}}});
        EXPECT_EQ(planned.status, 200) << planned.body;
        return planned.body;
    }

    std::string start(const Json& preview)
    {
        auto started = page_->invoke("start_asset_import", {{"previewId", preview.value("previewId", "")}});
        EXPECT_EQ(started.status, 200) << started.body;
        return started.status == 200 ? started.body.get<std::string>() : std::string();
    }

    // Every file and folder of each entry's source at the entry's place in `root`, files equal to
    // their sources.
    void expect_at_planned_places(const Json& preview, const fs::path& root)
    {
        for (const auto& entry : preview["entries"]) {
            const fs::path source = entry.value("sourcePath", "");
            const fs::path placed = root / entry.value("destinationRelativePath", "");
            if (!fs::is_directory(source)) {
                EXPECT_TRUE(fs::is_regular_file(placed) && read_file(placed) == read_file(source)) << placed;
                continue;
            }
            EXPECT_TRUE(fs::is_directory(placed)) << placed;
            for (const auto& below : fs::recursive_directory_iterator(source)) {
                const auto copy = placed / fs::relative(below.path(), source);
                if (below.is_directory())
                    EXPECT_TRUE(fs::is_directory(copy)) << copy;
                else
                    EXPECT_TRUE(fs::is_regular_file(copy) && read_file(copy) == read_file(below.path())) << copy;
            }
        }
    }

    TempDir dir_;
    fs::path base_ = fs::canonical(dir_.path());
    fs::path assets_ = base_ / "assets";
    fs::path exclusive_ = base_ / "exclusive";
    DiskTree tree_{base_ / "facts"};
    std::optional<ProgramProcess> program_;
    std::optional<BridgeSession> page_;
};

TEST_F(AssetImportProgram, EveryCategoryOfEveryPresetLandsAtItsPlannedPlaceAndEndsDone)
{
    struct Road {
        const char* what;
        fs::path parent;
        bool split;
    };
    const Road roads[] = {{"whole folders", base_ / "work", false},
                          {"split folders", base_ / "work", true},
                          {"whole folders, exclusive publish", exclusive_, false},
                          {"split folders, exclusive publish", exclusive_, true}};
    int made = 0;
    for (const auto* preset : {"builtin-video", "builtin-photo", "builtin-hybrid"})
        for (const auto& road : roads) {
            SCOPED_TRACE(std::string(preset) + ", " + road.what);
            const auto [project, root] = create_project("素材" + std::to_string(++made), preset, road.parent);
            ASSERT_FALSE(project.empty());
            const auto preview = plan(project, kSources, road.split);
            ASSERT_TRUE(preview["blockers"].empty()) << preview["blockers"];
            if (!road.split) {
                ASSERT_EQ(preview["entries"].size(), kSources.size());
                for (std::size_t at = 0; at < kSources.size(); ++at)
                    EXPECT_EQ(preview["entries"][at].value("category", ""), kSources[at].category)
                        << kSources[at].name;
            }
            const auto id = start(preview);
            ASSERT_FALSE(id.empty());
            const auto end = wait_for_transfer_end(*page_, id);
            ASSERT_FALSE(end.is_null()) << "the import did not end; " << program_->errors();
            EXPECT_EQ(end.value("state", ""), "done") << end;
            EXPECT_EQ(end.value("filesDone", 0), preview.value("filesTotal", 0)) << end;
            EXPECT_TRUE(end["failed"].empty()) << end["failed"];
            expect_at_planned_places(preview, root);
            // Every file it copied is the project's in the catalogue, verified, by the time the
            // import ends: the rows are written a batch at a time, not left behind.
            EXPECT_EQ(catalogue_rows(program_->data_directory() / "kelvarin.db",
                                     fmt::format("SELECT COUNT(*) FROM project_asset_files WHERE project_id='{}' "
                                                 "AND verified=1",
                                                 project)),
                      std::vector<std::string>{std::to_string(preview.value("filesTotal", 0))});
        }
}

TEST_F(AssetImportProgram, ACategoryFolderThatCannotBeMadeFailsNamingItAndItsRetryEndsDoneOnceTheWayIsClear)
{
    // What stands where the "other" category's folder must go: a file of the user's, or a link to a
    // folder elsewhere that the run must not write through. Each is named with the folder it
    // blocks and the way on, in the program's words.
    struct Blocker {
        const char* what;
        std::function<void(const fs::path&)> put;
        std::string_view said;
    };
    const fs::path elsewhere = base_ / "elsewhere";
    fs::create_directories(elsewhere);
    const Blocker blockers[] = {
        {"a file", [](const fs::path& at) { write_file_creating_folders(at, "the user's"); },
         "的路径上有一个文件占着文件夹的位置，凯林没有动它：请把这个文件移走或改名后重试"},
        {"a link", [&](const fs::path& at) { fs::create_directory_symlink(elsewhere, at); },
         "的路径上有符号链接，凯林不会经过链接写入：请换成实际文件夹后重试"},
    };
    int made = 0;
    for (const auto& blocker : blockers) {
        SCOPED_TRACE(blocker.what);
        const auto [project, root] = create_project("挡路" + std::to_string(++made), "builtin-video", base_ / "work");
        ASSERT_FALSE(project.empty());
        const std::vector<Source> sources = {
            {"misc", "other"}, {"empty", "other"}, {"logo", "logo"}, {"clip.MOV", "other"}};
        auto preview = plan(project, sources, false);
        ASSERT_TRUE(preview["blockers"].empty()) << preview["blockers"];
        const fs::path placed = preview["entries"][0].value("destinationRelativePath", "");
        const fs::path category = root / placed.parent_path();
        fs::remove_all(category);
        blocker.put(category);

        const auto id = start(preview);
        ASSERT_FALSE(id.empty());
        const auto failed = wait_for_transfer_end(*page_, id);
        ASSERT_FALSE(failed.is_null()) << program_->errors();
        EXPECT_EQ(failed.value("state", ""), "failed") << failed;
        ASSERT_FALSE(failed["failed"].empty());
        // Each chosen folder of the category names itself and the way on, and a chosen file the
        // folder it goes in; the files inside a chosen folder say that the folder above them failed.
        std::map<std::string, std::string> placed_of;
        for (const auto& entry : preview["entries"])
            placed_of[entry.value("sourcePath", "")] = entry.value("destinationRelativePath", "");
        int named = 0;
        for (const auto& entry : failed["failed"]) {
            const auto reason = entry.value("reason", "");
            if (auto chosen = placed_of.find(entry.value("sourcePath", "")); chosen != placed_of.end()) {
                const fs::path named_folder = fs::is_directory(chosen->first) ? fs::path(chosen->second)
                                                                             : fs::path(chosen->second).parent_path();
                EXPECT_EQ(reason, "“" + named_folder.string() + "”" + std::string(blocker.said));
                ++named;
            } else {
                EXPECT_EQ(reason, "上级目录落点不可用");
            }
        }
        EXPECT_EQ(named, 3) << failed["failed"];
        EXPECT_TRUE(fs::is_empty(elsewhere)) << "the run wrote through the link";
        if (fs::is_symlink(category))
            EXPECT_TRUE(fs::is_directory(elsewhere));
        else
            EXPECT_EQ(read_file(category), "the user's");

        fs::remove(category);
        auto retried = page_->invoke("retry_transfer_task", {{"id", id}});
        ASSERT_EQ(retried.status, 200) << retried.body;
        const auto done = wait_for_transfer_end(*page_, retried.body.get<std::string>());
        ASSERT_FALSE(done.is_null()) << program_->errors();
        EXPECT_EQ(done.value("state", ""), "done") << done;
        EXPECT_TRUE(done["failed"].empty()) << done["failed"];
        expect_at_planned_places(preview, root);
    }
}

// The recount after an import and the one the project page makes leave every counted file that did
// not change as it was recorded (the same row) and write only what changed: a file new to the folder,
// a size that changed, a file gone. A modification time alone changes nothing the record holds. A
// folder inside that another project owns is refused, and the record stays as it was.
TEST_F(AssetImportProgram, TheRecountOfEveryRoadWritesOnlyTheCountedFilesThatChanged)
{
    const std::string refused = "项目目录内部还包含另一个项目、归档或备份目录，不能继续危险操作";
    struct Change {
        const char* what;
        std::function<void(const fs::path& folder)> make;   // the imported folder inside the project
        std::set<std::string> kept;     // its files whose rows stay as they were
        std::map<std::string, std::uint64_t> written;   // its files written anew, with their sizes
        bool nested_owner = false;
    };
    const Change changes[] = {
        {"nothing changed", [](const fs::path&) {}, {"take.MOV", "data.bin"}, {}},
        {"only a modification time",
         [](const fs::path& folder) {
             fs::last_write_time(folder / "data.bin", fs::last_write_time(folder / "data.bin") - std::chrono::hours(30));
         },
         {"take.MOV", "data.bin"}, {}},
        {"a new file", [](const fs::path& folder) { write_file(folder / "new.bin", "newer"); },
         {"take.MOV", "data.bin"}, {{"new.bin", 5}}},
        {"a changed size", [](const fs::path& folder) { write_file(folder / "take.MOV", "take two"); },
         {"data.bin"}, {{"take.MOV", 8}}},
        {"a removed file", [](const fs::path& folder) { fs::remove(folder / "data.bin"); }, {"take.MOV"}, {}},
        {"a folder inside that another project owns",
         [](const fs::path& folder) {
             const auto owned = folder / "owned";
             fs::create_directories(owned / ".kelvarin");
             write_file(owned / std::string(core::kProjectOwnerMarker),
                        core::owner_marker_bytes(core::ProjectOwner::project_root("another", kOtherRootId)).value());
         },
         {"take.MOV", "data.bin"}, {}, true},
    };
    const auto catalogue = program_->data_directory() / "kelvarin.db";
    const auto counted = [&](const std::string& project) {
        std::map<std::string, std::string> rows;   // path -> "size rowid"
        for (const auto& row : catalogue_rows(catalogue, fmt::format("SELECT path||'|'||size||' '||rowid FROM "
                                                                     "project_published_files WHERE project_id='{}'",
                                                                     project))) {
            const auto bar = row.find('|');
            rows[row.substr(0, bar)] = row.substr(bar + 1);
        }
        return rows;
    };
    const auto size_of = [](const std::string& row) { return row.substr(0, row.find(' ')); };
    const auto totals = [&](const std::string& project) {
        return catalogue_rows(catalogue, fmt::format("SELECT total_files||'/'||total_bytes FROM projects WHERE "
                                                     "id='{}'",
                                                     project));
    };
    const auto import = [&](const std::string& project, const std::vector<Source>& sources) {
        const auto preview = plan(project, sources, false);
        EXPECT_TRUE(preview["blockers"].empty()) << preview["blockers"];
        const auto end = wait_for_transfer_end(*page_, start(preview));
        EXPECT_EQ(end.value("state", ""), "done") << end;
        return std::pair{preview, end};
    };
    int made = 0;
    for (const bool on_the_page : {true, false})
        for (const auto& change : changes) {
            SCOPED_TRACE(std::string(on_the_page ? "the project page, " : "the next import, ") + change.what);
            const auto [project, root] = create_project("重数" + std::to_string(++made), "builtin-video", base_ / "work");
            ASSERT_FALSE(project.empty());
            const auto [first, first_end] = import(project, {{"misc", "other"}});
            const fs::path folder = first["entries"][0].value("destinationRelativePath", "");
            const auto before = counted(project);
            ASSERT_EQ(before.size(), 2u) << program_->errors();
            const auto totals_before = totals(project);
            EXPECT_EQ(totals_before, std::vector<std::string>{"2/8"});

            change.make(root / folder);
            std::map<std::string, std::string> expected;   // path -> size, and rowid where kept
            for (const auto& name : change.kept)
                expected[(folder / name).string()] = before.at((folder / name).string());
            for (const auto& [name, size] : change.written)
                expected[(folder / name).string()] = std::to_string(size);
            if (on_the_page) {
                const auto read = page_->invoke("get_project_detail", {{"id", project}});
                if (change.nested_owner) {
                    EXPECT_NE(read.status, 200);
                    EXPECT_EQ(read.body.value("message", ""), refused) << read.body;
                } else {
                    EXPECT_EQ(read.status, 200) << read.body;
                }
            } else {
                const auto [next, end] = import(project, {{"clip.MOV", "other"}});
                if (change.nested_owner)
                    EXPECT_EQ(end.value("message", ""), refused) << end;
                else
                    expected[next["entries"][0].value("destinationRelativePath", "")] = "4";
            }
            if (change.nested_owner) {
                // The record stays exactly as the last count left it, whatever the import added.
                EXPECT_EQ(counted(project), before);
                EXPECT_EQ(totals(project), totals_before);
                continue;
            }
            const auto after = counted(project);
            std::uint64_t files = 0, bytes = 0;
            for (const auto& [path, row] : after) {
                ASSERT_TRUE(expected.contains(path)) << path << " is counted";
                // A kept row is the very row recorded before; a written one has the file's size.
                const auto& wanted = expected.at(path);
                if (wanted.find(' ') != std::string::npos)
                    EXPECT_EQ(row, wanted) << path << " was written anew";
                else
                    EXPECT_EQ(size_of(row), wanted) << path;
                ++files;
                bytes += std::stoull(size_of(row));
            }
            EXPECT_EQ(after.size(), expected.size());
            EXPECT_EQ(totals(project), std::vector<std::string>{fmt::format("{}/{}", files, bytes)});
        }
}

}  // namespace
