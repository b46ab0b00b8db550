// Ctrl-C or SIGTERM while a card copy runs: the program keeps copying, and the terminal that asked
// reads why it did not quit and how to stop it, in the language the page last stored (the
// program's own before the page stored one). No page is open at the signals: a page opened later,
// through the address a second start prints, is told that a quit waits for its answer, until the
// user answers it or the copy ends. Once the copy ended, the same signal quits.

#include "start_refusal_texts.hpp"
#include "support/card_copy_program.hpp"

#include <csignal>
#include <gtest/gtest.h>

using namespace kelvarin;
using namespace kelvarin::testing;
using core::Json;
namespace fs = std::filesystem;

namespace {

TEST(RefusedQuitProgram, AnExitSignalDuringACopySaysWhyAndHowToStopInTheUsersLanguage)
{
    TempDir hold_dir;
    const auto hold = hold_dir.path() / "hold";
    write_file(hold, "");
    CardCopyProgram program;
    program.put_photos(12);
    ASSERT_TRUE(program.start({"KELVARIN_TEST_POINT=batch-published:1", "KELVARIN_TEST_POINT_RELEASE=" + hold.string()}));
    const auto project = program.create_project("Quit");
    const auto id = program.start_copy(program.request(project));
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(program.process().wait_for_test_point("batch-published 1")) << program.process().errors();

    struct Case {
        std::optional<std::string> stored_language;   // none: the page stored none yet
        int signal;
    };
    const Case cases[] = {{std::nullopt, SIGINT}, {"en", SIGTERM}, {"ja", SIGINT}};
    for (const auto& c : cases) {
        const auto language = c.stored_language.value_or("zh-CN");
        if (c.stored_language) {
            ASSERT_EQ(program.invoke("plugin:store|set", {{"path", "settings.json"}, {"key", "appLang"},
                                                          {"value", *c.stored_language}}).status, 200);
            ASSERT_EQ(program.invoke("plugin:store|save", {{"path", "settings.json"}}).status, 200);
        }
        ASSERT_TRUE(program.process().send_signal(c.signal));
        const auto told = program.process().wait_for_output(quit_refused_notice(language, false) + "\n");
        EXPECT_NE(told.find(quit_refused_notice(language, false)), std::string::npos)
            << language << "\n" << program.process().output() << program.process().errors();
        // Still running, still copying.
        EXPECT_EQ(program.invoke("list_tasks").status, 200) << language;
    }
    const auto status = program.session_value(id, "status");
    EXPECT_TRUE(status != "done" && status != "failed" && status != "cancelled") << status;

    // The way on the notice gives: a page opened through the address a second start prints shows
    // the quit dialog, and every page after it, until one answers "keep working".
    const auto pending = [&program] {
        BridgeSession page(launch_address_in(program.start_again()));
        auto answer = page.invoke("close_blocked_pending");
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.body == true;
    };
    EXPECT_TRUE(pending());
    EXPECT_TRUE(pending());
    EXPECT_EQ(program.invoke("dismiss_close_blocked").status, 200);
    EXPECT_FALSE(pending());
    // Asked again while the copy runs: it waits again, until the copy ends.
    ASSERT_TRUE(program.process().send_signal(SIGINT));
    EXPECT_TRUE(eventually(pending, kPatience, std::chrono::milliseconds(100)));
    fs::remove(hold);
    ASSERT_EQ(program.wait_until_finished(id), "done") << program.process().errors();
    EXPECT_FALSE(pending()) << "a quit now goes through: no dialog is left to show";

    // The other way on: once the copy ended, the same Ctrl-C quits.
    EXPECT_EQ(program.process().stop(SIGINT), 0) << program.process().errors();
}

}  // namespace
