// The real program started beside the earlier identifier's data and its socket.
#include "core/encoding/json.hpp"
#include "start_refusal_texts.hpp"
#include "store/catalogue/sqlite.hpp"
#include "support/bridge_client.hpp"
#include "support/earlier_identifier_data.hpp"
#include "support/file_holder.hpp"
#include "support/program_process.hpp"
#include "support/test_support.hpp"

#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kelvarin;
using namespace kelvarin::testing;
using kelvarin::core::Json;
namespace fs = std::filesystem;

namespace {

// The earlier build's page stored English as its language, which the refusal speaks.
constexpr std::string_view kRefusal = "Quit the earlier version of Kelvarin first";
// In ascending order, because the ids are compared element by element with the sorted result of
// ids_in.
const std::vector<std::string> kProjects = {"p1", "p2"};

// Takes the id of each entry and sorts them, so a comparison ignores the order of the reply.
// Repeated ids are kept: a project listed twice gives three entries against the two of kProjects
// and fails.
std::vector<std::string> ids_in(const Json& list)
{
    std::vector<std::string> ids;
    for (const auto& item : list)
        ids.push_back(item["id"]);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Gives each test its own root with the present build's data, the earlier build's data and the
// runtime folder beneath it. The program is started over root_.path(), so the tests and the
// program meet in the same directories.
class MigrationProgram : public ::testing::Test {
protected:
    fs::path data() const { return root_ / "data" / "com.kelvarin.desktop"; }
    fs::path earlier() const { return root_ / "data" / "com.kelvarin.app"; }
    fs::path runtime() const { return root_ / "runtime"; }
    fs::path socket() const { return runtime() / "com_kelvarin_app_si.sock"; }

    void SetUp() override
    {
        // Only the runtime folder is made here. Whether the earlier directory or the new one
        // exists before a start is part of each test's scenario, so the tests create those
        // themselves.
        fs::create_directories(runtime());
        // Replaces the mode whatever the umask left, so that only the owner can enter the folder.
        fs::permissions(runtime(), fs::perms::owner_all);
    }

    TempDir root_;
};

// Starts the program twice over the same directories: the first start migrates, the second meets
// data already migrated and must neither import it again nor report a conflict with its own
// copies.
TEST_F(MigrationProgram, AUserOfTheEarlierBuildFindsEverythingOnceAndNoWarning)
{
    prepare_earlier_directory(earlier(), kProjects);
    for (int start = 0; start < 2; ++start) {
        ProgramProcess program(root_.path());
        auto address = program.wait_for_launch_address();
        ASSERT_FALSE(address.empty()) << program.errors();
        BridgeSession page(address);

        auto projects = page.invoke("list_projects");
        ASSERT_EQ(projects.status, 200) << projects.body;
        EXPECT_EQ(ids_in(projects.body), kProjects);
        auto presets = page.invoke("list_presets");
        ASSERT_EQ(presets.status, 200);
        // An exact count, so a second import of user-1 on the later start would show as five.
        EXPECT_EQ(presets.body.size(), 4u);
        EXPECT_EQ(presets.body.back()["id"], "user-1");
        EXPECT_EQ(page.invoke("migration_warning").body, Json(nullptr));
        EXPECT_EQ(read_file(data() / "settings.json"), read_file(earlier() / "settings.json"));
        EXPECT_EQ(read_file(data() / ".window-state.json"), read_file(earlier() / ".window-state.json"));
        // The process has to end before the next turn starts another over the same data, and
        // before the catalogue file is read directly below.
        EXPECT_EQ(program.stop(SIGTERM), 0) << program.errors();
    }
    EXPECT_EQ(project_ids_in(data() / "kelvarin.db"), kProjects);
    EXPECT_FALSE(fs::exists(data() / ".identifier-migration-warning.json"));
}

// Puts a differing settings.json in the new directory before the first start. The program must
// still start, but leave that file alone, report it and answer from the earlier catalogue without
// making a new one.
TEST_F(MigrationProgram, AConflictOverwritesNothingAndIsShownWhileTheEarlierCatalogueServes)
{
    prepare_earlier_directory(earlier(), kProjects);
    fs::create_directories(data());
    write_file(data() / "settings.json", R"({"appLang":"ja"})");
    auto earlier_catalogue = read_file(earlier() / "kelvarin.db");

    ProgramProcess program(root_.path());
    auto address = program.wait_for_launch_address();
    ASSERT_FALSE(address.empty()) << program.errors();
    BridgeSession page(address);
    EXPECT_EQ(page.invoke("migration_warning").body, "旧版数据迁移存在冲突:settings.json 已在新目录存在且内容不同");
    EXPECT_EQ(ids_in(page.invoke("list_projects").body), kProjects);
    EXPECT_EQ(read_file(data() / "settings.json"), R"({"appLang":"ja"})");
    // Together with the project list just checked, this shows where the projects came from: with
    // no catalogue in the new directory, they can only be the earlier one's.
    EXPECT_FALSE(fs::exists(data() / "kelvarin.db"));
    auto record = Json::parse(read_file(data() / ".identifier-migration-warning.json"));
    // The warning is also kept on disk beside the data, in the file that the tests of a completed
    // migration expect to be absent.
    EXPECT_EQ(record["requiresManualRecovery"], true);
    EXPECT_EQ(program.stop(SIGTERM), 0) << program.errors();
}

// The user settles the reported conflict by hand; what they saved through the program meanwhile
// must not become a new conflict, so the next start finishes the migration and keeps it.
TEST_F(MigrationProgram, AConflictSettledByHandIsTheLastOneWhateverWasSavedMeanwhile)
{
    prepare_earlier_directory(earlier(), kProjects);
    fs::create_directories(data());
    write_file(data() / "settings.json", R"({"appLang":"ja"})");
    // Taken before the first start, to show further down that saving a preset during the conflict
    // did not write into the earlier directory.
    const auto earlier_presets = read_file(earlier() / "presets.json");
    std::string saved_id;
    {
        ProgramProcess program(root_.path());
        auto address = program.wait_for_launch_address();
        ASSERT_FALSE(address.empty()) << program.errors();
        BridgeSession page(address);
        ASSERT_EQ(page.invoke("migration_warning").body, "旧版数据迁移存在冲突:settings.json 已在新目录存在且内容不同");
        // The id is left empty, and the one the program answers with is kept in saved_id, to be
        // looked for after the second start.
        auto preset = Json::parse(R"({"id": "", "name": "广告", "kind": "custom", "builtin": false,
            "rootTemplate": "{日期}_{项目名}", "defaultSlots": ["主机"], "tree": [{"name": "素材", "children": []}]})");
        auto saved = page.invoke("save_preset", {{"preset", preset}});
        ASSERT_EQ(saved.status, 200) << saved.body;
        saved_id = saved.body["id"];
        EXPECT_EQ(program.stop(SIGTERM), 0) << program.errors();
    }
    EXPECT_EQ(read_file(earlier() / "presets.json"), earlier_presets);

    // Settles the conflict in favour of the earlier settings: with the new directory's copy gone,
    // nothing differs from the earlier file any more.
    fs::remove(data() / "settings.json");
    ProgramProcess program(root_.path());
    auto address = program.wait_for_launch_address();
    ASSERT_FALSE(address.empty()) << program.errors();
    BridgeSession page(address);
    EXPECT_EQ(page.invoke("migration_warning").body, Json(nullptr));
    EXPECT_EQ(ids_in(page.invoke("list_projects").body), kProjects);
    std::vector<std::string> presets;
    for (const auto& preset : page.invoke("list_presets").body)
        presets.push_back(preset["id"]);
    // Both sides must survive the finished migration: the preset saved during the conflict, here
    // in last place, and the earlier build's user-1.
    EXPECT_EQ(presets.back(), saved_id);
    EXPECT_NE(std::find(presets.begin(), presets.end(), "user-1"), presets.end());
    EXPECT_EQ(program.stop(SIGTERM), 0) << program.errors();
    EXPECT_EQ(project_ids_in(data() / "kelvarin.db"), kProjects);
    EXPECT_FALSE(fs::exists(data() / ".identifier-migration-warning.json"));
}

// A kill while the earlier catalogue is being copied leaves the half-written copy and SQLite's
// journal of it in the data directory; the next start takes both away and migrates completely.
TEST_F(MigrationProgram, AKillWhileTheCatalogueIsCopiedLeavesNothingAfterTheNextStart)
{
    SKIP_WITHOUT_TEST_SEAMS();   // the program is held while the copy is being written
    // No projects of its own, so the rows inserted below are the whole list and the count of 5000
    // is exact.
    prepare_earlier_directory(earlier(), {});
    {
        // Enough projects that the copy takes many steps.
        auto catalogue = store::Connection::open(earlier() / "kelvarin.db", store::OpenMode::ReadWrite);
        ASSERT_OK(catalogue);
        // The recursion starts at 1 and adds a row while i is below 5000, giving p00001 to p05000.
        // The checkpoint then moves the rows from the write-ahead log into the database file
        // itself.
        ASSERT_OK(catalogue->execute_batch(R"SQL(
            WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)
            INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, status,
                                  total_bytes, total_files, created_at)
            SELECT printf('p%05d', i), printf('项目 %d', i), '2026-01-01', printf('/projects/p%05d', i),
                   'builtin-video', '视频', 'video', 'active', 0, 0, '2026-01-01T09:00:00+08:00' FROM n;
            PRAGMA wal_checkpoint(TRUNCATE);
        )SQL"));
    }
    // Lists the data directory anew at each call. The dot before "migration-" in the pattern keeps
    // .identifier-migration-warning.json out of the result.
    auto migration_leftovers = [this] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(data()))
            if (entry.path().filename().string().find(".migration-") != std::string::npos)
                names.push_back(entry.path().filename().string());
        // The journal's name is the copy's name with a suffix, and a prefix sorts before the
        // longer name, so the copy is at index 0 and its journal at index 1.
        std::sort(names.begin(), names.end());
        return names;
    };
    {
        // The point is requested with a colon before its number and announced with a space, hence
        // the two spellings here and in the wait.
        ProgramProcess program(root_.path(), {"--headless"}, {"KELVARIN_TEST_POINT=catalogue-copy-writing:5"});
        ASSERT_TRUE(program.wait_for_test_point("catalogue-copy-writing 5")) << program.errors();
        // SIGKILL cannot be caught, so no clean-up of the program runs and the files stay as they
        // were in mid-copy.
        program.stop(SIGKILL);
    }
    auto left = migration_leftovers();
    ASSERT_EQ(left.size(), 2u) << "the copy and its journal";
    EXPECT_TRUE(left[0].starts_with(".kelvarin.db.migration-") && left[0].ends_with(".tmp")) << left[0];
    EXPECT_EQ(left[1], left[0] + "-journal");
    // The copy is written under a temporary name, so a half-written one never stands where a
    // catalogue is looked for.
    EXPECT_FALSE(fs::exists(data() / "kelvarin.db"));

    // Started without the test point, so this time the copy runs to its end.
    ProgramProcess program(root_.path());
    auto address = program.wait_for_launch_address();
    ASSERT_FALSE(address.empty()) << program.errors();
    BridgeSession page(address);
    EXPECT_EQ(page.invoke("list_projects").body.size(), 5000u);
    EXPECT_EQ(page.invoke("migration_warning").body, Json(nullptr));
    EXPECT_EQ(program.stop(SIGTERM), 0) << program.errors();
    EXPECT_EQ(migration_leftovers(), std::vector<std::string>{});
    EXPECT_EQ(project_ids_in(data() / "kelvarin.db").size(), 5000u);
}

// The test plays the running earlier build by listening on its socket, and records what the
// starting program sends. The start must be refused with nothing migrated.
TEST_F(MigrationProgram, AnEarlierBuildAnsweringOnItsSocketRefusesStartUpAndHearsOnlyTheProbe)
{
    prepare_earlier_directory(earlier(), kProjects);
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the array holds; the zero-initialised address supplies the
    // terminator.
    std::strncpy(address.sun_path, socket().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening before the program starts lets its connection queue even if the thread below has
    // not reached accept yet.
    ASSERT_EQ(::listen(listener, 8), 0);
    // Runs on its own thread because the test blocks in program.wait(). It serves one connection
    // and reads until the program closes its end, so the message is whole however it was split.
    auto heard = std::async(std::launch::async, [listener] {
        int client = ::accept(listener, nullptr, nullptr);
        std::string message;
        char buffer[256];
        ssize_t got;
        while ((got = ::read(client, buffer, sizeof buffer)) > 0)
            message.append(buffer, static_cast<std::size_t>(got));
        ::close(client);
        return message;
    });

    ProgramProcess program(root_.path());
    EXPECT_EQ(program.wait(), kStartRefusedStatus);
    EXPECT_NE(program.errors().find(kRefusal), std::string::npos) << program.errors();
    EXPECT_EQ(program.output().find(kRunningBanner), std::string::npos);
    // The length is given because the text begins with two NUL bytes, where a plain C string would
    // end: 2 + 28 characters make 30.
    EXPECT_EQ(heard.get(), std::string("\0\0--identifier-migration-check", 30));
    EXPECT_FALSE(fs::exists(data() / "kelvarin.db"));
    EXPECT_FALSE(fs::exists(data() / "settings.json"));
    ::close(listener);
}

// A runtime folder whose path leaves no room for the earlier build's socket name: no earlier
// build can listen there, and the refusal says what to change, in the language the page stored
// last (this build's, else the earlier build's).
TEST_F(MigrationProgram, ARuntimeFolderTooLongForASocketRefusesStartUpSayingSoInTheUsersLanguage)
{
    prepare_earlier_directory(earlier(), kProjects);
    // On Linux a socket address holds 108 bytes of path, so this one folder name of 120 exceeds it
    // wherever the temporary root lies.
    const auto long_runtime = root_.path() / std::string(120, 'r');
    fs::create_directories(long_runtime);
    fs::permissions(long_runtime, fs::perms::owner_all);
    struct Case {
        std::optional<std::string> stored;   // this build's stored language
        std::string_view title;
        std::string_view told;
    };
    // The order matters: the case without a stored language must come first, since the later ones
    // write settings.json into the new directory and it stays there.
    const Case cases[] = {
        {std::nullopt, "Kelvarin cannot start", "Set the environment variable XDG_RUNTIME_DIR to a shorter path"},
        {"ja", "凯林を起動できません", "環境変数 XDG_RUNTIME_DIR を短いパスに設定してから"},
        {"zh-CN", "凯林无法启动", "请把环境变量 XDG_RUNTIME_DIR 设为较短的路径"},
    };
    for (const auto& [stored, title, told] : cases) {
        if (stored) {
            fs::create_directories(data());
            write_file(data() / "settings.json", Json{{"appLang", *stored}}.dump());
        }
        ProgramProcess program(root_.path(), {"--headless"}, {"XDG_RUNTIME_DIR=" + long_runtime.string()});
        EXPECT_EQ(program.wait(), kStartRefusedStatus);
        const auto& errors = program.errors();
        EXPECT_NE(errors.find(title), std::string::npos) << errors;
        EXPECT_NE(errors.find(told), std::string::npos) << errors;
        EXPECT_NE(errors.find(long_runtime.string()), std::string::npos) << errors;
        // The refusal must not be the one for a running earlier build, which would send the user
        // to quit a program that is not there.
        EXPECT_EQ(errors.find(kRefusal), std::string::npos) << errors;
        EXPECT_EQ(program.output().find(kRunningBanner), std::string::npos);
        EXPECT_FALSE(fs::exists(data() / "kelvarin.db"));
    }
}

// Nothing listens on the socket here; the open catalogue alone must be enough for the program to
// refuse.
TEST_F(MigrationProgram, AnEarlierBuildHoldingItsCatalogueRefusesStartUpAndLeavesItsSocketFree)
{
    prepare_earlier_directory(earlier(), kProjects);
    // A process of this user with the earlier catalogue open, as a running earlier build has.
    FileHolder holder({earlier() / "kelvarin.db"});
    ASSERT_TRUE(holder.holding()) << "the holder could not open the earlier catalogue";

    ProgramProcess program(root_.path());
    EXPECT_EQ(program.wait(), kStartRefusedStatus);
    holder.end();
    EXPECT_NE(program.errors().find(kRefusal), std::string::npos) << program.errors();
    // A refused start must not leave a socket of its own at the earlier build's path, where that
    // build would have to bind.
    EXPECT_FALSE(fs::exists(socket()));
    EXPECT_FALSE(fs::exists(data() / "kelvarin.db"));
}

// Puts something at the socket path that must not count as a running earlier build, then expects a
// normal start and a socket of this user in its place.
TEST_F(MigrationProgram, WhatIsNotAListenerOfThisUserAtTheSocketPathIsReplacedWithoutWaiting)
{
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    // The listening descriptor of the second case, or -1 when there is none. It is captured by
    // reference so the loop can close it after the program has stopped.
    int foreign = -1;
    const Case cases[] = {
        {"plain file", [&] { write_file(socket(), "not a socket"); }},
        {"socket of another user",
         [&] {
             foreign = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::strncpy(address.sun_path, socket().c_str(), sizeof address.sun_path - 1);
             ASSERT_EQ(::bind(foreign, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ASSERT_EQ(::listen(foreign, 8), 0);
             // Giving a file to another user needs privilege on Linux. Nothing ever accepts on
             // this socket, so a program that connected and waited for an answer would run into
             // the time limit below.
             ASSERT_EQ(::lchown(socket().c_str(), 65534, 65534), 0);
         }},
    };
    for (const auto& c : cases) {
        c.prepare();
        auto started = std::chrono::steady_clock::now();
        ProgramProcess program(root_.path());
        auto address = program.wait_for_launch_address();
        ASSERT_FALSE(address.empty()) << c.name << program.errors();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << c.name;
        struct stat info {};
        // lstat looks at the entry itself, so a symbolic link at this path would not pass for a
        // socket.
        ASSERT_EQ(::lstat(socket().c_str(), &info), 0) << c.name;
        EXPECT_TRUE(S_ISSOCK(info.st_mode)) << c.name;
        // The type check above settles the plain file case; in the other case a socket was there
        // already, and only its owner tells the new one from the old.
        EXPECT_EQ(info.st_uid, ::getuid()) << c.name;
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(runtime()))
            names.insert(entry.path().filename().string());
        EXPECT_EQ(names.count("com_kelvarin_app_si.sock"), 1u) << c.name;
        for (const auto& name : names)
            EXPECT_FALSE(name.starts_with(".kvq-")) << c.name << ": " << name;
        EXPECT_EQ(program.stop(SIGTERM), 0) << c.name << program.errors();
        // Frees the path for the next case, whose bind would fail on an existing entry.
        fs::remove(socket());
        if (foreign >= 0)
            ::close(foreign);
        // Marks the descriptor as closed, so a later turn does not close the same number again.
        foreign = -1;
    }
}

}  // namespace
