// The update commands against real HTTPS servers in the test process. The servers use a
// self-signed certificate made by the test, which the updater's client trusts through the CA
// setting that only test-hooks builds have; packages are signed with a minisign key made by the
// test, whose public key stands in for the one the build would carry.
#ifdef KELVARIN_TEST_HOOKS

#include "commands/updater/updater.hpp"
#include "core/log.hpp"
#include "shell/updater/executable_install.hpp"

#include "support/minisign_signer.hpp"
#include "support/self_signed_tls.hpp"
#include "support/test_support.hpp"
#include "support/update_server.hpp"

#include <spdlog/sinks/ringbuffer_sink.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

using namespace kelvarin;
using namespace kelvarin::commands;
using kelvarin::testing::MinisignSigner;
using kelvarin::testing::read_file;
using kelvarin::testing::TempDir;
using kelvarin::testing::UpdateServer;
using kelvarin::testing::write_file;

namespace {

// Manifests are judged against this version: the tests expect 0.3.0 and 0.3.1 to count as updates,
// while 0.2.1 and 0.2.2 itself do not.
constexpr std::string_view kCurrentVersion = "0.2.2";
// The literal is split after \x7f because a hex escape swallows all the hex digits that follow it,
// and the E of ELF is one. The tests compare the installed file with these bytes to prove that a
// failed install left it alone.
constexpr std::string_view kOldProgram = "\x7f" "ELF the running program";
// Nothing listens on port 1 of the loopback address.
constexpr std::string_view kUnreachable = "https://127.0.0.1:1/latest.json";

// Builds a body of at least 200 KiB by appending whole padding lines, so the size overshoots a
// little: for the tag "global" the first line has 24 bytes and 4452 lines of 46 bytes follow,
// 204816 in all. The tag makes packages of different servers differ in content, so a test can tell
// which one was installed.
std::string make_package(std::string_view tag)
{
    std::string package = "\x7f" "ELF new program " + std::string(tag) + "\n";
    while (package.size() < 200 * 1024)
        package += "padding so the body arrives in several chunks\n";
    return package;
}

// Runs check_for_update and install_update against two local servers, one for each kind of source.
// A test publishes a release, calls check_ok, which leaves the found update in pending_, and then
// install, which works from that slot and passes gate_ on its way. What the updater would do to
// the real machine is replaced by callbacks that write into the fixture: the program is a file in
// a temporary folder, a restart only stores a path, and progress events and log lines are
// collected for comparison. Nothing resets these records between two calls within one test.
class UpdaterCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directory(dir_ / "bin");
        std::filesystem::create_directory(downloads_);
        write_file(program_, kOldProgram);
        // Keeps the last 64 log lines. The pattern writes the level and then the text, which is
        // why the expected lines begin with "warning " or "error ".
        log_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
        log_->set_pattern("%l %v");
        core::log_target("kelvarin_lib::commands::updater")->sinks().push_back(log_);
    }
    // Takes the fixture's own sink off the logger again, matched by pointer so that other sinks
    // stay. Without this the logger would go on holding and feeding the buffer of a finished test.
    void TearDown() override
    {
        auto& sinks = core::log_target("kelvarin_lib::commands::updater")->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), log_), sinks.end());
    }

    // Makes a fresh environment for one call; an empty optional leaves that source out. The
    // callbacks capture the fixture, so the result must not outlive the test. Tests change single
    // fields of the returned value, such as the size cap or the executable, without affecting
    // later calls.
    UpdaterEnvironment env(std::optional<std::string> china, std::optional<std::string> global)
    {
        UpdaterEnvironment env;
        env.candidates = {std::move(china), std::move(global)};
        env.updater.public_key_base64 = signer_.public_key_base64();
        env.updater.current_version = std::string(kCurrentVersion);
        env.updater.client.ca_file = tls_.certificate;
        env.updater.download_directory = downloads_;
        env.executable = [this] { return Result<std::filesystem::path>(program_); };
        env.restart = [this](const std::filesystem::path& executable) { restarted_ = executable; };
        // The packages of these tests are not programs this machine runs; what the new program
        // answers is tried with a real one in the test of a package that cannot start.
        env.program_answers = [this](const std::filesystem::path& candidate) {
            tried_ = read_file(candidate);
            return Result<void>();
        };
        // These three read the flags at the moment the updater asks, not when the environment is
        // made, so a test can turn the program busy in the middle of an install.
        env.network_archives_active = [this] { return nas_busy_.load(); };
        env.tasks_active = [this] { return tasks_busy_.load(); };
        env.archives_active = [this] { return archives_busy_.load(); };
        return env;
    }
    UpdaterEnvironment both() { return env(china_.url("/latest.json"), global_.url("/latest.json")); }
    UpdaterEnvironment global_only() { return env(std::nullopt, global_.url("/latest.json")); }

    // Publishes a release on `server`: its manifest and its package, signed by `signer`.
    void publish(UpdateServer& server, std::string_view version, const std::string& package,
                 const MinisignSigner& signer, std::string signed_bytes = {}, bool announce_length = true)
    {
        // With signed_bytes left empty the signature covers the package itself. Passing other
        // bytes gives a well-formed signature that does not belong to the served package, which is
        // how the tests make verification fail after a complete download.
        const auto signature = signer.sign(signed_bytes.empty() ? package : signed_bytes);
        core::OrderedJson manifest = {{"version", version},
                                      {"notes", "Faster copies"},
                                      {"platforms",
                                       {{"linux-x86_64", {{"url", server.url("/kelvarin")}, {"signature", kelvarin::testing::base64(signature)}}}}}};
        // Publishing again on the same server replaces both answers. A test that wants a broken
        // package therefore has to override /kelvarin after this call, not before it.
        server.serve("/latest.json", {manifest.dump()});
        server.serve("/kelvarin", {package, 200, announce_length});
    }
    void publish(UpdateServer& server, std::string_view version, const std::string& package)
    {
        publish(server, version, package, signer_);
    }

    // Runs a check that the test expects to succeed. On an error it records the failure and hands
    // back an empty response, since std::get on the wrong alternative would throw.
    UpdateCheckResponse check_ok(const UpdaterEnvironment& env)
    {
        auto answer = check_for_update(env, pending_);
        EXPECT_TRUE(std::holds_alternative<UpdateCheckResponse>(answer));
        return std::holds_alternative<UpdateCheckResponse>(answer) ? std::get<UpdateCheckResponse>(answer)
                                                                  : UpdateCheckResponse{};
    }
    // Installs what the last check left in pending_, with expected as the version the user
    // confirmed. An empty optional means success. Events are appended to those of earlier calls,
    // so a test that installs repeatedly clears events_ itself when it looks at them.
    std::optional<UpdateCommandError> install(const UpdaterEnvironment& env, std::string_view expected = "0.3.0")
    {
        return install_update(env, pending_, gate_, expected, [this](const core::OrderedJson& event) {
            events_.push_back(event);
        });
    }
    bool pending_is_empty() { return !(*pending_.slot.lock_ignoring_poison()).has_value(); }
    // Reduces the events to "phase:source" and drops neighbouring repeats, because the number of
    // download events depends on how the body is cut into chunks. Three downloading events and one
    // verifying event from the global source become "downloading:global", "verifying:global". A
    // phase that comes back later is listed again.
    std::vector<std::string> phases() const
    {
        std::vector<std::string> names;
        for (const auto& event : events_) {
            auto name = event["phase"].get<std::string>() + ":" + event["source"].get<std::string>();
            if (names.empty() || names.back() != name)
                names.push_back(name);
        }
        return names;
    }
    std::vector<std::string> logged() const
    {
        auto lines = log_->last_formatted();
        // The formatter ends each line with a line break, which would spoil the exact comparisons.
        // For a line of nothing but breaks the search gives npos, and npos + 1 wraps to 0, so the
        // line becomes empty.
        for (auto& line : lines)
            line.erase(line.find_last_not_of("\r\n") + 1);
        return lines;
    }

    // Declared first because the download folder, the certificate and the program path below are
    // initialised from it, and members are built in declaration order. It is also destroyed last,
    // after the servers that use the certificate.
    TempDir dir_;
    std::filesystem::path downloads_ = dir_ / "downloads";
    kelvarin::testing::SelfSignedTls tls_ = kelvarin::testing::write_self_signed_tls(dir_.path());
    MinisignSigner signer_;
    UpdateServer china_{tls_};
    UpdateServer global_{tls_};
    PendingUpdate pending_;
    tasks::UpdateInstallGate gate_;
    // Atomic because a hook run by the server sets one of them while install_update is still at
    // work.
    std::atomic<bool> nas_busy_ = false, tasks_busy_ = false, archives_busy_ = false;
    std::vector<core::OrderedJson> events_;
    // Stays empty until the updater asks for a restart, so an empty value proves that a failed
    // install did not restart anything.
    std::optional<std::filesystem::path> restarted_;
    std::string tried_;   // the bytes of the program the last install tried
    std::filesystem::path program_ = dir_ / "bin" / "kelvarin";
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> log_;
};

TEST(UpdateSources, AreBuiltFromUsableAddressesInOrder)
{
    struct Case {
        std::optional<std::string> china, global;
        std::vector<std::pair<std::string, UpdateSourceKind>> sources;   // empty with `fails`
        bool fails = false;
    };
    const std::string global = "https://updates.example.com/latest.json";
    const std::string mirror = "https://mirror.example.cn/latest.json";
    using enum UpdateSourceKind;
    // The two addresses are not treated alike: an unusable China address is dropped and the global
    // one still serves, whereas an unusable global address fails the whole list, even beside a
    // good mirror. When both are equal the first entry stays, so the one source left has the kind
    // China.
    const Case cases[] = {
        {std::nullopt, global, {{global, Global}}},
        {mirror, global, {{mirror, China}, {global, Global}}},
        {"  " + mirror + "\n", global, {{mirror, China}, {global, Global}}},
        {"   ", global, {{global, Global}}},                              // blank: skipped
        {"http://mirror.example.cn/latest.json", global, {{global, Global}}},   // not HTTPS: ignored
        {"::not a url::", global, {{global, Global}}},                     // unparsable: ignored
        {global, global, {{global, China}}},                               // the same address once
        {std::nullopt, std::nullopt, {}},
        {mirror, "http://updates.example.com/latest.json", {}, true},
        {mirror, "::not a url::", {}, true},
    };
    for (const auto& c : cases) {
        auto sources = build_sources({c.china, c.global});
        ASSERT_EQ(sources.is_error(), c.fails) << c.china.value_or("-") << " " << c.global.value_or("-");
        // A failed result has no list to walk, and for these cases the error itself is the whole
        // expectation.
        if (c.fails)
            continue;
        std::vector<std::pair<std::string, UpdateSourceKind>> got;
        for (const auto& source : *sources)
            got.emplace_back(source.url, source.kind);
        EXPECT_EQ(got, c.sources) << c.china.value_or("-");
    }
    // Without a public key nothing could be verified, so a build has no sources at all.
    auto unkeyed = compiled_update_sources("");
    EXPECT_FALSE(unkeyed.china || unkeyed.global);
}

TEST(UpdateCommandErrors, CarryOnlyTheirCode)
{
    EXPECT_EQ(update_error_to_json(UpdateCommandError::InvalidConfig).dump(), R"({"code":"invalidConfig"})");
    EXPECT_EQ(update_error_to_json(UpdateCommandError::NoPending).dump(), R"({"code":"noPending"})");
    EXPECT_EQ(update_error_to_json(UpdateCommandError::VersionMismatch).dump(), R"({"code":"versionMismatch"})");
}

// The order of the sources decides, not the height of the version: China's 0.3.0 is taken although
// the global server offers 0.3.1, and the global manifest is not even requested.
TEST_F(UpdaterCommands, TheFirstSourceThatAnnouncesAnUpdateWins)
{
    publish(china_, "0.3.0", make_package("china"));
    publish(global_, "0.3.1", make_package("global"));
    auto response = check_ok(both());
    EXPECT_EQ(update_check_response_to_json(response).dump(),
              R"({"configured":true,"available":true,"version":"0.3.0","body":"Faster copies","source":"china"})");
    EXPECT_EQ(global_.requests("/latest.json"), 0);
    // The check stores the update it reported, and this slot is what a later install works from.
    EXPECT_EQ((*pending_.slot.lock_ignoring_poison())->update.version, "0.3.0");

    auto global = check_ok(global_only());
    EXPECT_EQ(global.source, UpdateSourceKind::Global);
    EXPECT_EQ(global.version, "0.3.1");
}

TEST_F(UpdaterCommands, AFailingSourceIsLoggedAndTheNextOneAsked)
{
    publish(global_, "0.3.0", make_package("global"));
    // Fills the pending slot first; otherwise the emptiness checked below would prove nothing.
    ASSERT_TRUE(check_ok(global_only()).available);

    // The mirror is down and the global manifest names an older release: nothing to install,
    // and the update found before can no longer be installed.
    publish(global_, "0.2.1", make_package("old"));
    auto response = check_ok(env(std::string(kUnreachable), global_.url("/latest.json")));
    EXPECT_EQ(update_check_response_to_json(response).dump(),
              R"({"configured":true,"available":false,"version":null,"body":null,"source":null})");
    EXPECT_TRUE(pending_is_empty());
    // Only the unreachable mirror leaves a line. A source that answers with an older release has
    // not failed, so the check as a whole ends normally with nothing available.
    ASSERT_EQ(logged().size(), 1u);
    EXPECT_TRUE(logged()[0].starts_with("warning 更新源 China 检查失败:")) << logged()[0];
    EXPECT_EQ(install(global_only()), UpdateCommandError::NoPending);
}

TEST_F(UpdaterCommands, EverySourceFailingIsUnreachable)
{
    publish(global_, "0.3.0", make_package("global"));
    ASSERT_TRUE(check_ok(global_only()).available);

    // A status of 500 counts as a failure just like a refused connection. With no source left that
    // answered, the check reports Unreachable instead of "no update", and it clears the update
    // found before.
    global_.serve("/latest.json", {"broken", 500});
    auto answer = check_for_update(env(std::string(kUnreachable), global_.url("/latest.json")), pending_);
    ASSERT_TRUE(std::holds_alternative<UpdateCommandError>(answer));
    EXPECT_EQ(std::get<UpdateCommandError>(answer), UpdateCommandError::Unreachable);
    EXPECT_TRUE(pending_is_empty());
    // The closing line counts the sources that were tried, here two.
    EXPECT_EQ(logged().back(), "warning 全部 2 个更新源均不可用");
}

// Having no address at all is a normal answer with configured set to false, so it is not an error.
// An address that is present but not HTTPS is an error, InvalidConfig.
TEST_F(UpdaterCommands, WithoutSourcesTheUpdaterIsNotConfigured)
{
    auto response = check_ok(env(std::nullopt, std::nullopt));
    EXPECT_EQ(update_check_response_to_json(response).dump(),
              R"({"configured":false,"available":false,"version":null,"body":null,"source":null})");
    auto invalid = check_for_update(env(std::nullopt, "http://plain.example.com/latest.json"), pending_);
    EXPECT_EQ(std::get<UpdateCommandError>(invalid), UpdateCommandError::InvalidConfig);
}

TEST_F(UpdaterCommands, AVerifiedPackageReplacesTheProgramAndRestartsIt)
{
    const auto package = make_package("global");
    publish(global_, "0.3.0", package);
    ASSERT_TRUE(check_ok(global_only()).available);

    EXPECT_EQ(install(global_only()), std::nullopt);
    EXPECT_EQ(read_file(program_), package);
    EXPECT_EQ(tried_, package) << "the new program was tried before it took the old one's place";
    // The folder holds the program alone, so neither a temporary file nor a backup was left beside
    // it.
    EXPECT_EQ(kelvarin::testing::entries_of(program_.parent_path()), std::vector<std::string>{"kelvarin"});
    EXPECT_EQ(restarted_, program_);
    // The program is restarting: new work stays refused until it is gone.
    EXPECT_TRUE(gate_.installing());
    EXPECT_TRUE(gate_.try_start_work().is_error());

    EXPECT_EQ(phases(), (std::vector<std::string>{"downloading:global", "verifying:global", "installing:global"}));
    // The first event goes out before any byte has arrived, and the total is still unknown at that
    // point.
    EXPECT_EQ(events_.front().dump(), R"({"phase":"downloading","downloadedBytes":0,"totalBytes":null,"source":"global"})");
    std::uint64_t previous = 0;
    // Walks only the byte counts: index 0 is the opening event and the last two are verifying and
    // installing. With six events it looks at 1, 2 and 3. Each count must be larger than the one
    // before, and the last must equal the package size.
    for (std::size_t i = 1; i + 2 < events_.size(); ++i) {
        EXPECT_EQ(events_[i]["totalBytes"], package.size());
        EXPECT_GT(events_[i]["downloadedBytes"].get<std::uint64_t>(), previous);
        previous = events_[i]["downloadedBytes"].get<std::uint64_t>();
    }
    EXPECT_EQ(previous, package.size());
    EXPECT_EQ(events_[events_.size() - 2]["totalBytes"], nullptr);
    EXPECT_EQ(events_.back()["totalBytes"], package.size());
}

TEST_F(UpdaterCommands, APackageOverTheSizeCapIsRefusedAsItArrivesAndLeavesNothing)
{
    const auto package = make_package("global");
    struct Case { const char* name; bool announce_length; };
    for (const auto c : {Case{"announced", true}, Case{"streamed without a length", false}}) {
        // The loop further down compares each recorded event with the cap, so events from the
        // previous round must not be mixed in.
        events_.clear();
        publish(global_, "0.3.0", package, signer_, {}, c.announce_length);
        ASSERT_TRUE(check_ok(global_only()).available) << c.name;
        auto capped = global_only();
        // Half of 204816 bytes, so the cap is 102408. It applies to the install only; the check
        // before it ran without this cap. With an announced length the size can be known early,
        // without one only by counting, and both must end in the same error.
        capped.updater.max_package_bytes = package.size() / 2;
        EXPECT_EQ(install(capped), UpdateCommandError::DownloadFailed) << c.name;
        EXPECT_EQ(read_file(program_), kOldProgram) << c.name;
        EXPECT_NE(logged().back().find("is larger than " + std::to_string(package.size() / 2) + " bytes"),
                  std::string::npos)
            << c.name << ": " << logged().back();
        // Never more than the cap arrived, and nothing of it stays on disk.
        for (const auto& event : events_)
            EXPECT_LE(event["downloadedBytes"].get<std::uint64_t>(), package.size() / 2) << c.name;
        EXPECT_TRUE(std::filesystem::is_empty(downloads_)) << c.name;
    }
    // No new check is made here: a failed download leaves the pending update in place, so the user
    // can try again. The same release goes through once the cap is gone.
    EXPECT_EQ(install(global_only()), std::nullopt);
    EXPECT_EQ(read_file(program_), package);
    EXPECT_TRUE(std::filesystem::is_empty(downloads_));
}

TEST_F(UpdaterCommands, APackageThatDoesNotVerifyIsNeverInstalled)
{
    const auto package = make_package("global");
    MinisignSigner stranger;
    struct Case { std::string name; std::function<void()> publish; };
    // The first case serves more bytes than were signed. The second has a correct signature, but
    // from a key other than the one in the environment.
    const Case cases[] = {
        {"tampered", [&] { publish(global_, "0.3.0", package + "extra code", signer_, package); }},
        {"wrong key", [&] { publish(global_, "0.3.0", package, stranger); }},
    };
    for (const auto& c : cases) {
        events_.clear();
        c.publish();
        ASSERT_TRUE(check_ok(global_only()).available) << c.name;
        EXPECT_EQ(install(global_only()), UpdateCommandError::DownloadFailed) << c.name;
        EXPECT_EQ(read_file(program_), kOldProgram) << c.name;
        EXPECT_FALSE(restarted_) << c.name;
        // With no other source there is no retry; the failure comes after the check.
        EXPECT_EQ(phases(), (std::vector<std::string>{"downloading:global", "verifying:global"})) << c.name;
        // A failed install has to reopen the gate, or new work would stay refused. The lease
        // obtained here ends with the statement, so it does not make the next round's install
        // answer Busy.
        EXPECT_OK(gate_.try_start_work());
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix. The part after the colon shows that the signature check caused the failure, not
        // the transfer.
        EXPECT_EQ(logged().back().rfind("warning 更新包下载失败，首个错误:minisign: ", 0), 0u) << logged().back();
        EXPECT_TRUE(std::filesystem::is_empty(downloads_)) << c.name;
    }
}

TEST_F(UpdaterCommands, AFailedDownloadFallsBackToTheOtherSource)
{
    const auto package = make_package("release");
    publish(china_, "0.3.0", package);
    // Only the package is missing; the manifest stays, so the check still chooses China and the
    // failure shows up during the install.
    china_.serve("/kelvarin", {"gone", 404});
    publish(global_, "0.3.0", package);
    ASSERT_EQ(check_ok(both()).source, UpdateSourceKind::China);

    EXPECT_EQ(install(both()), std::nullopt);
    EXPECT_EQ(read_file(program_), package);
    // The retrying event names the source about to be tried, not the one that failed. The fallback
    // then goes through download and verification from the start.
    EXPECT_EQ(phases(), (std::vector<std::string>{"downloading:china", "retrying:global", "downloading:global",
                                                  "verifying:global", "installing:global"}));
    EXPECT_TRUE(logged().back().starts_with("warning 更新包从 China 下载失败:")) << logged().back();
}

TEST_F(UpdaterCommands, AFallbackThatCannotDeliverTheConfirmedVersionFails)
{
    const auto package = make_package("release");
    // The signature covers other bytes than those served, so China's package fails verification
    // and both installs below have to turn to the global source.
    publish(china_, "0.3.0", package, signer_, package + "tampered");
    ASSERT_EQ(check_ok(both()).source, UpdateSourceKind::China);

    // The other source announces a different release: the user confirmed this one.
    publish(global_, "0.3.1", package);
    EXPECT_EQ(install(both()), UpdateCommandError::VersionMismatch);

    // The other source has no newer release at all.
    publish(global_, "0.2.2", package);
    // The global source now offers 0.2.2, which is the running version, so it has no update to
    // compare with the confirmed one. That ends as a failed download, not as a mismatch. Two lines
    // are logged, first the fallback's reason and then the error of the first source.
    EXPECT_EQ(install(both()), UpdateCommandError::DownloadFailed);
    const auto lines = logged();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "warning 备用更新源下载失败:备用源没有这个更新版本");
    EXPECT_TRUE(lines.back().starts_with("warning 更新包下载失败，首个错误:")) << lines.back();
    EXPECT_EQ(read_file(program_), kOldProgram);
    EXPECT_OK(gate_.try_start_work());
}

TEST_F(UpdaterCommands, NothingIsDownloadedWithoutAConfirmedPendingUpdate)
{
    publish(global_, "0.3.0", make_package("global"));
    EXPECT_EQ(install(global_only()), UpdateCommandError::NoPending);
    ASSERT_TRUE(check_ok(global_only()).available);
    // The confirmed version must equal the pending one character for character: a leading v or a
    // trailing space is enough to refuse. The refusal comes before any event or request for the
    // package.
    for (std::string_view expected : {"v0.3.0", "0.3.0 ", "0.3.1"})
        EXPECT_EQ(install(global_only(), expected), UpdateCommandError::VersionMismatch) << expected;
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(global_.requests("/kelvarin"), 0);
    EXPECT_OK(gate_.try_start_work());
}

TEST_F(UpdaterCommands, AnInstallAndNewWorkNeverOverlap)
{
    publish(global_, "0.3.0", make_package("global"));
    ASSERT_TRUE(check_ok(global_only()).available);

    {
        // Holding the lease is what blocks the install. It is released at the end of the block, so
        // the following steps meet an open gate.
        auto start = gate_.try_start_work();   // a copy still in its preflight
        ASSERT_OK(start);
        EXPECT_EQ(install(global_only()), UpdateCommandError::Busy);
    }
    // This time the gate is free and only the reported activity stands in the way; the install has
    // to ask both.
    nas_busy_ = true;
    EXPECT_EQ(install(global_only()), UpdateCommandError::Busy);
    nas_busy_ = false;
    EXPECT_EQ(global_.requests("/kelvarin"), 0);

    // While the package downloads, starts are refused; work a manager took up meanwhile makes the
    // install give up before it installs anything.
    Result<tasks::WorkStartLease> start_during_install = AppError::internal();
    // The hook runs when the package is requested, which is after the first activity check. The
    // install can therefore notice tasks_busy_ only by asking again once the download is under way
    // or done.
    global_.serve("/kelvarin", {make_package("global"), 200, true, [&] {
                                    start_during_install = gate_.try_start_work();
                                    tasks_busy_ = true;
                                }});
    EXPECT_EQ(install(global_only()), UpdateCommandError::Busy);
    EXPECT_ERROR_TEXT(start_during_install, "正在安装更新，暂时不能开始拷卡或归档");
    EXPECT_EQ(read_file(program_), kOldProgram);
    EXPECT_OK(gate_.try_start_work());
}

TEST_F(UpdaterCommands, AProgramThatCannotBeReplacedAnswersInstallFailed)
{
    publish(global_, "0.3.0", make_package("global"));
    ASSERT_TRUE(check_ok(global_only()).available);
    auto unwritable = global_only();
    // The path runs through program_, which is a regular file, so no file can be created there.
    // Download and verification succeed and only the replacement fails, which gives InstallFailed
    // and an error line instead of a warning.
    unwritable.executable = [this] { return Result<std::filesystem::path>(program_ / "not-a-folder" / "kelvarin"); };
    EXPECT_EQ(install(unwritable), UpdateCommandError::InstallFailed);
    EXPECT_TRUE(logged().back().starts_with("error 安装更新失败:")) << logged().back();
    EXPECT_FALSE(restarted_);
    EXPECT_EQ(read_file(program_), kOldProgram);
    EXPECT_OK(gate_.try_start_work());
}

// A signed package that this machine cannot run (here: an ELF header and nothing behind it)
// must not cost the user the program: the previous one stays in place and nothing restarts.
TEST_F(UpdaterCommands, ANewProgramThatCannotStartNeverReplacesThePreviousOne)
{
    publish(global_, "0.3.0", make_package("global"));
    ASSERT_TRUE(check_ok(global_only()).available);
    std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
    auto real_try = global_only();
    real_try.program_answers = shell::ensure_program_answers;
    EXPECT_EQ(install(real_try), UpdateCommandError::InstallFailed);
    EXPECT_TRUE(logged().back().starts_with("error 安装更新失败:the new program cannot be started")) << logged().back();
    EXPECT_TRUE(logged().back().ends_with("; the previous program stays in place")) << logged().back();
    EXPECT_EQ(read_file(program_), kOldProgram);
    EXPECT_EQ(kelvarin::testing::entries_of(program_.parent_path()), std::vector<std::string>{"kelvarin"});
    EXPECT_FALSE(restarted_);
    EXPECT_OK(gate_.try_start_work());
}

TEST_F(UpdaterCommands, AResponseWithoutLengthReportsNoTotal)
{
    const auto package = make_package("global");
    publish(global_, "0.3.0", package, signer_, {}, false);
    ASSERT_TRUE(check_ok(global_only()).available);
    EXPECT_EQ(install(global_only()), std::nullopt);
    // Leaves out the last event, installing, which is sent when the package is complete. The
    // earlier ones cannot name a total that the server did not announce.
    for (std::size_t i = 0; i + 1 < events_.size(); ++i)
        EXPECT_EQ(events_[i]["totalBytes"], nullptr) << events_[i].dump();
    EXPECT_EQ(read_file(program_), package);
}

}  // namespace

#else
#include "support/test_support.hpp"

// The update client trusts a test's own certificate authority only through the test seams.
TEST(UpdaterCommands, NeedTheTestSeams) { GTEST_SKIP() << kelvarin::testing::kNoTestSeamsReason; }
#endif
