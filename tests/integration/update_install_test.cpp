// The real program installs a signed update of itself and restarts as the new program. It runs
// from a copy in a temporary folder, with the update key, the source and the CA of a local HTTPS
// server given through the test-hooks build's environment seam.
#include "support/bridge_client.hpp"
#include "support/minisign_signer.hpp"
#include "support/program_process.hpp"
#include "support/self_signed_tls.hpp"
#include "support/test_support.hpp"
#include "support/update_server.hpp"

#include <csignal>
#include <optional>
#include <sys/stat.h>

using namespace kelvarin;
using namespace kelvarin::testing;
using kelvarin::core::Json;

namespace {

std::size_t occurrences(const std::string& text, std::string_view part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// A copy of the program in bin/ of a temporary folder, started against a local HTTPS server that
// offers `package`, signed with the test key, as version 9.0.0.
class UpdateInstallOfTheProgram : public ::testing::Test {
protected:
    void start_offering(const std::string& package)
    {
        std::filesystem::create_directories(root_ / "bin");
        std::filesystem::copy_file(KELVARIN_BINARY, program_path_);
        ::chmod(program_path_.c_str(), 0755);
        core::OrderedJson manifest = {
            {"version", "9.0.0"},
            {"platforms",
             {{"linux-x86_64", {{"url", server_.url("/kelvarin")}, {"signature", base64(signer_.sign(package))}}}}}};
        server_.serve("/latest.json", {manifest.dump()});
        server_.serve("/kelvarin", {package});
        program_.emplace(root_.path(), std::vector<std::string>{"--headless"},
                         std::vector<std::string>{"KELVARIN_TEST_UPDATER_PUBKEY=" + signer_.public_key_base64(),
                                                  "KELVARIN_TEST_UPDATE_GLOBAL_URL=" + server_.url("/latest.json"),
                                                  "KELVARIN_TEST_UPDATE_CA_FILE=" + tls_.certificate.string()},
                         program_path_);
        auto address = program_->wait_for_launch_address();
        ASSERT_FALSE(address.empty()) << program_->errors();
        page_.emplace(address);
    }

    TempDir root_;
    std::filesystem::path program_path_ = root_ / "bin" / "kelvarin";
    SelfSignedTls tls_ = write_self_signed_tls(root_.path());
    MinisignSigner signer_;
    UpdateServer server_{tls_};
    std::optional<ProgramProcess> program_;
    std::optional<BridgeSession> page_;
};

TEST_F(UpdateInstallOfTheProgram, ReplacesItsOwnExecutableAndRestartsAsTheNewOne)
{
    SKIP_WITHOUT_TEST_SEAMS();   // the key, the source and the CA reach the program through them
    // The new program: the same build with a marker after its last section, which the loader ignores.
    const auto package = read_file(KELVARIN_BINARY) + "\nkelvarin update 9.0.0\n";
    ASSERT_NO_FATAL_FAILURE(start_offering(package));

    auto checked = page_->invoke("check_for_update");
    ASSERT_EQ(checked.status, 200) << checked.body;
    EXPECT_EQ(checked.body["version"], "9.0.0");
    EXPECT_EQ(checked.body["source"], "global");

    // The answer may not reach the page: the program is restarting.
    auto installed = page_->invoke("install_update", {{"expectedVersion", "9.0.0"}, {"onEvent", "__CHANNEL__:1"}});
    EXPECT_NE(installed.status, 400) << installed.body;

    for (int waited = 0; waited < 60 && occurrences(program_->output(), kRunningBanner) < 2; ++waited)
        program_->wait_for_output("a line the program never prints", std::chrono::seconds(1));
    ASSERT_EQ(occurrences(program_->output(), kRunningBanner), 2u) << program_->output() << program_->errors();
    EXPECT_EQ(read_file(program_path_), package);

    // The restarted program answers as the first instance.
    auto restarted_address = launch_address_in(program_->output().substr(program_->output().rfind(kRunningBanner)));
    BridgeSession restarted(restarted_address);
    EXPECT_EQ(restarted.invoke("check_for_update").status, 200);
}

// A signed package that is no program this machine runs (an ELF header over garbage): the install
// answers installFailed, the program that runs keeps its file and its folder holds nothing else,
// and it goes on serving, so the next start is the same working program.
TEST_F(UpdateInstallOfTheProgram, ASignedPackageThatCannotStartLeavesThePreviousProgramInPlace)
{
    SKIP_WITHOUT_TEST_SEAMS();
    ASSERT_NO_FATAL_FAILURE(start_offering(std::string("\x7f" "ELF", 4) + std::string(4096, '\x5a')));
    const auto previous = read_file(program_path_);
    ASSERT_EQ(page_->invoke("check_for_update").status, 200);

    auto installed = page_->invoke("install_update", {{"expectedVersion", "9.0.0"}, {"onEvent", "__CHANNEL__:1"}});
    EXPECT_EQ(installed.status, 400) << installed.body;
    EXPECT_EQ(installed.body["code"], "installFailed") << installed.body;
    EXPECT_TRUE(read_file(program_path_) == previous) << "the running program's file is unchanged";
    EXPECT_EQ(entries_of(root_ / "bin"), std::vector<std::string>{"kelvarin"});
    EXPECT_EQ(page_->invoke("check_for_update").status, 200) << "the program still serves";
    EXPECT_EQ(occurrences(program_->output(), kRunningBanner), 1u) << "no restart";
    EXPECT_EQ(program_->stop(SIGTERM), 0) << program_->errors();
}

}  // namespace
