// The real program started beside the earlier identifier's data and its socket.
#include "core/encoding/json.hpp"
#include "support/bridge_client.hpp"
#include "support/earlier_identifier_data.hpp"
#include "support/program_process.hpp"
#include "support/test_support.hpp"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <algorithm>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kelvarin;
using namespace kelvarin::testing;
using kelvarin::core::Json;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRefusal = "请先退出旧版凯林";
const std::vector<std::string> kProjects = {"p1", "p2"};

std::vector<std::string> ids_in(const Json& list)
{
    std::vector<std::string> ids;
    for (const auto& item : list)
        ids.push_back(item["id"]);
    std::sort(ids.begin(), ids.end());
    return ids;
}

class MigrationProgram : public ::testing::Test {
protected:
    fs::path data() const { return root_ / "data" / "com.kelvarin.desktop"; }
    fs::path earlier() const { return root_ / "data" / "com.kelvarin.app"; }
    fs::path runtime() const { return root_ / "runtime"; }
    fs::path socket() const { return runtime() / "com_kelvarin_app_si.sock"; }

    void SetUp() override
    {
        fs::create_directories(runtime());
        fs::permissions(runtime(), fs::perms::owner_all);
    }

    TempDir root_;
};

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
        EXPECT_EQ(presets.body.size(), 4u);
        EXPECT_EQ(presets.body.back()["id"], "user-1");
        EXPECT_EQ(page.invoke("migration_warning").body, Json(nullptr));
        EXPECT_EQ(read_file(data() / "settings.json"), read_file(earlier() / "settings.json"));
        EXPECT_EQ(read_file(data() / ".window-state.json"), read_file(earlier() / ".window-state.json"));
        EXPECT_EQ(program.stop(SIGTERM), 0) << program.errors();
    }
    EXPECT_EQ(project_ids_in(data() / "kelvarin.db"), kProjects);
    EXPECT_FALSE(fs::exists(data() / ".identifier-migration-warning.json"));
}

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
    EXPECT_FALSE(fs::exists(data() / "kelvarin.db"));
    auto record = Json::parse(read_file(data() / ".identifier-migration-warning.json"));
    EXPECT_EQ(record["requiresManualRecovery"], true);
    EXPECT_EQ(program.stop(SIGTERM), 0) << program.errors();
}

TEST_F(MigrationProgram, AnEarlierBuildAnsweringOnItsSocketRefusesStartUpAndHearsOnlyTheProbe)
{
    prepare_earlier_directory(earlier(), kProjects);
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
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
    EXPECT_EQ(program.wait(), 0);
    EXPECT_NE(program.errors().find(kRefusal), std::string::npos) << program.errors();
    EXPECT_EQ(program.output().find(kRunningBanner), std::string::npos);
    EXPECT_EQ(heard.get(), std::string("\0\0--identifier-migration-check", 30));
    EXPECT_FALSE(fs::exists(data() / "kelvarin.db"));
    EXPECT_FALSE(fs::exists(data() / "settings.json"));
    ::close(listener);
}

TEST_F(MigrationProgram, AnEarlierBuildHoldingItsCatalogueRefusesStartUpAndLeavesItsSocketFree)
{
    prepare_earlier_directory(earlier(), kProjects);
    // A process of this user with the earlier catalogue open, as a running earlier build has;
    // it says so through a pipe once the file is open.
    int opened[2];
    ASSERT_EQ(::pipe(opened), 0);
    pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(opened[0]);
        int fd = ::open((earlier() / "kelvarin.db").c_str(), O_RDONLY);
        (void)!::write(opened[1], fd >= 0 ? "y" : "n", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(opened[1]);
    char answer = 0;
    const bool holding = ::read(opened[0], &answer, 1) == 1 && answer == 'y';
    ::close(opened[0]);
    if (!holding) {
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        FAIL() << "the holder could not open the earlier catalogue";
    }

    ProgramProcess program(root_.path());
    EXPECT_EQ(program.wait(), 0);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_NE(program.errors().find(kRefusal), std::string::npos) << program.errors();
    EXPECT_FALSE(fs::exists(socket()));
    EXPECT_FALSE(fs::exists(data() / "kelvarin.db"));
}

TEST_F(MigrationProgram, WhatIsNotAListenerOfThisUserAtTheSocketPathIsReplacedWithoutWaiting)
{
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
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
        ASSERT_EQ(::lstat(socket().c_str(), &info), 0) << c.name;
        EXPECT_TRUE(S_ISSOCK(info.st_mode)) << c.name;
        EXPECT_EQ(info.st_uid, ::getuid()) << c.name;
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(runtime()))
            names.insert(entry.path().filename().string());
        EXPECT_EQ(names.count("com_kelvarin_app_si.sock"), 1u) << c.name;
        for (const auto& name : names)
            EXPECT_FALSE(name.starts_with(".kvq-")) << c.name << ": " << name;
        EXPECT_EQ(program.stop(SIGTERM), 0) << c.name << program.errors();
        fs::remove(socket());
        if (foreign >= 0)
            ::close(foreign);
        foreign = -1;
    }
}

}  // namespace
