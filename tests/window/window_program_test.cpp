// The real program with a display (a private virtual X server): it opens its window on the
// front end, answers closing through the close guard, hands a second launch over to its window,
// and sends files dropped on the window to the page.

#include "start_refusal_texts.hpp"
#include "support/bridge_client.hpp"
#include "support/gtk_session.hpp"
#include "support/page_events.hpp"
#include "support/program_process.hpp"
#include "support/test_support.hpp"

#include <X11/keysym.h>
#include <algorithm>
#include <csignal>
#include <gtk/gtk.h>

namespace kelvarin::testing {
namespace {

constexpr std::string_view kPageLoaded = "主窗口页面已加载: http://127.0.0.1:";
constexpr std::string_view kTitle = "凯林";

class WindowProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(open_gtk_on_virtual_display()); }

    void SetUp() override
    {
        // The windowed program announces a session for the test and answers "/test/work" only
        // in a build with the seams.
        SKIP_WITHOUT_TEST_SEAMS();
        x_ = std::make_unique<XClient>(gtk_virtual_display().name());
    }

    void TearDown() override
    {
        if (session_)
            session_->post("/test/work", {{"busy", false}});   // lets a program that still runs end
        events_.reset();
        program_.reset();
        pump_for(std::chrono::milliseconds(50));
    }

    // Pretends long work runs (the test seam standing in for a copy in progress).
    void set_busy(bool busy) { ASSERT_EQ(session_->post("/test/work", {{"busy", busy}}).status, 200); }

    std::unique_ptr<ProgramProcess> launch(std::vector<std::string> args = {}, std::vector<std::string> environment = {})
    {
        environment.insert(environment.end(), {"DISPLAY=" + gtk_virtual_display().name(), "NO_AT_BRIDGE=1",
                                               "DBUS_SESSION_BUS_ADDRESS=disabled:", "GSETTINGS_BACKEND=memory"});
        return std::make_unique<ProgramProcess>(root_.path(), std::move(args), std::move(environment));
    }

    // Starts the program and waits until its window shows the page; opens the test's own
    // session beside the window's.
    void start()
    {
        program_ = launch();
        auto output = program_->wait_for_output(std::string(kRunningBanner));
        ASSERT_FALSE(output.empty()) << program_->output() << program_->errors();
        session_ = std::make_unique<BridgeSession>(launch_address_in(output));
        events_ = std::make_unique<PageEvents>(session_->page());
        ASSERT_FALSE(program_->wait_for_output(std::string(kPageLoaded)).empty()) << program_->output();
        EXPECT_NE(program_->output().find("/index.html"), std::string::npos) << program_->output();
        // Only the test's own address is printed: the window's secret is never logged.
        const auto& text = program_->output();
        EXPECT_EQ(text.find("secret="), text.rfind("secret="))
            << "the window's launch secret must not be logged";
        ASSERT_TRUE(pump_until([&] { return x_->find_window(kTitle).has_value(); }));
        window_ = *x_->find_window(kTitle);
    }

    bool program_window_shown() { return x_->find_window(kTitle).has_value(); }

    TempDir root_;
    std::unique_ptr<XClient> x_;
    std::unique_ptr<ProgramProcess> program_;
    std::unique_ptr<BridgeSession> session_;
    std::unique_ptr<PageEvents> events_;
    unsigned long window_ = 0;
};

TEST_F(WindowProgramTest, OpensItsWindowOnTheFrontEnd)
{
    start();
    auto rect = x_->geometry(window_);
    // The page paints itself a moment after it has loaded; wait for more than one colour below
    // the header bar.
    bool painted = pump_until([&] {
        return x_->screenshot().distinct_colours(rect.x + 10, rect.y + 60, rect.width - 20, rect.height - 70) > 1;
    });
    auto shot = x_->screenshot();
    std::filesystem::create_directories("screenshots");
    shot.save_png("screenshots/program_window.png");
    EXPECT_TRUE(painted) << "the web view shows nothing; see screenshots/program_window.png";
    EXPECT_GE(rect.width, 1280);
    EXPECT_GE(rect.height, 820);
    // The window's module was loaded, and with it WebKitGTK.
    auto mapped = window_code_mapped(program_->pid());
    EXPECT_TRUE(std::ranges::any_of(mapped, [](auto& name) { return name.starts_with("/memfd:kelvarin-window"); }))
        << ::testing::PrintToString(mapped);
    EXPECT_TRUE(std::ranges::any_of(mapped, [](auto& name) { return name.find("libwebkit2gtk") != name.npos; }))
        << ::testing::PrintToString(mapped);

    // The page's own drag regions move the window through the shell.
    auto dragged = session_->invoke("plugin:window%7Cstart_dragging");
    EXPECT_EQ(dragged.status, 200) << dragged.body;
}

// A machine whose WebKitGTK cannot be loaded (here a damaged copy found first on the library
// path) still runs the program: headless, saying why no window opened.
TEST_F(WindowProgramTest, WhenTheWindowCannotBeLoadedItRunsHeadlessAndSaysWhy)
{
    TempDir libraries;
    write_file(libraries.path() / "libwebkit2gtk-4.1.so.0", "not a library");
    program_ = launch({}, {"LD_LIBRARY_PATH=" + libraries.path().string()});
    auto address = launch_address_in(program_->wait_for_output(std::string(kRunningBanner)));
    ASSERT_FALSE(address.empty()) << program_->output() << program_->errors();
    const auto& errors = program_->errors();
    EXPECT_NE(errors.find("窗口模块无法加载，以无窗口模式运行"), std::string::npos) << errors;
    EXPECT_NE(errors.find("libwebkit2gtk-4.1.so.0"), std::string::npos) << errors;
    EXPECT_EQ(window_code_mapped(program_->pid()), std::vector<std::string>{});

    BridgeSession session(address);
    EXPECT_EQ(session.invoke("plugin:app%7Cversion").status, 200);
    pump_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(program_window_shown());
}

TEST_F(WindowProgramTest, ClosingIsRefusedWhileWorkIsActiveAndEndsTheProgramWhenIdle)
{
    start();
    set_busy(true);

    x_->request_close(window_);
    ASSERT_EQ(events_->wait_for("app://close-blocked").size(), 1u);
    EXPECT_TRUE(events_->received("app://close-blocked")[0].is_null());
    pump_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(program_window_shown()) << "a refused close leaves the window open";

    // Ctrl+Q while busy: refused too, the window is brought forward.
    auto other = x_->create_window(200, 200, 600, 400);
    x_->focus(other);
    x_->focus(window_);
    x_->press_key(XK_q, true);
    ASSERT_EQ(events_->wait_for("app://close-blocked", 2).size(), 2u);
    EXPECT_TRUE(pump_until([&] { return x_->focused_toplevel() == window_; }));
    EXPECT_EQ(events_->received("app://close-blocked").size(), 2u) << "one refusal, one event";

    // Ctrl-C in its terminal: refused too, and the terminal is pointed at the window's dialog.
    ASSERT_TRUE(program_->send_signal(SIGINT));
    EXPECT_FALSE(program_->wait_for_output(quit_refused_notice("zh-CN", true)).empty()) << program_->output();
    ASSERT_EQ(events_->wait_for("app://close-blocked", 3).size(), 3u);

    set_busy(false);
    x_->request_close(window_);
    EXPECT_EQ(program_->wait(), 0) << program_->errors();
    EXPECT_EQ(events_->received("app://close-blocked").size(), 3u);
    EXPECT_TRUE(std::filesystem::exists(program_->data_directory() / ".window-state.json"));
}

TEST_F(WindowProgramTest, GuardedQuitEndsAnIdleProgram)
{
    start();
    x_->focus(window_);
    x_->press_key(XK_q, true);
    EXPECT_EQ(program_->wait(), 0) << program_->errors();
    EXPECT_TRUE(events_->received("app://close-blocked").empty());
}

TEST_F(WindowProgramTest, ConfirmCloseEndsTheProgramWhileWorkIsActive)
{
    start();
    set_busy(true);
    session_->invoke("confirm_close");   // never answers: the program ends
    EXPECT_EQ(program_->wait(), 0) << program_->errors();
}

TEST_F(WindowProgramTest, ASecondLaunchBringsTheWindowForwardAndOpensNone)
{
    start();
    auto other = x_->create_window(100, 100, 900, 700);
    x_->focus(other);
    ASSERT_TRUE(pump_until([&] { return x_->focused_toplevel() == other; }));

    auto second = launch();
    EXPECT_EQ(second->wait(), 0) << second->errors();
    EXPECT_TRUE(launch_address_in(second->output()).empty()) << "the window takes the handover, not a browser";
    EXPECT_TRUE(pump_until([&] { return x_->focused_toplevel() == window_; }));
    EXPECT_EQ(x_->find_window(kTitle), window_) << "the second launch opened no window of its own";
}

TEST_F(WindowProgramTest, DroppedFilesReachThePageWithTheirPaths)
{
    start();
    TempDir files;
    auto clip = files / "A001C001.MXF";
    testing::write_file(clip, "x");
    gchar* uri = g_filename_to_uri(clip.c_str(), nullptr, nullptr);
    DragSource source({uri}, GDK_ACTION_COPY);
    g_free(uri);

    auto rect = x_->geometry(window_);
    drag_through(*x_, {{rect.x + rect.width / 2, rect.y + rect.height / 2}});
    ASSERT_TRUE(pump_until([&] {
        auto events = events_->received("kelvarin://drag-drop");
        return !events.empty() && events.back()["type"] == "drop";
    }));
    auto events = events_->received("kelvarin://drag-drop");
    EXPECT_EQ(events.front()["type"], "enter");
    EXPECT_TRUE(events.front().contains("position"));
    EXPECT_EQ(events[1]["type"], "over");
    EXPECT_EQ(events.back()["paths"], core::Json::array({clip.string()}));
    EXPECT_TRUE(events.back()["position"]["x"].is_number());
    EXPECT_FALSE(source.deleted());
}

TEST_F(WindowProgramTest, HeadlessWhenAskedEvenWithADisplay)
{
    program_ = launch({"--headless"});
    auto output = program_->wait_for_output(std::string(kRunningBanner));
    ASSERT_FALSE(output.empty()) << program_->errors();
    pump_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(program_window_shown());
    EXPECT_EQ(output.find(kPageLoaded), std::string::npos);
    // Nothing of the window is loaded: neither its module nor GTK or WebKitGTK.
    EXPECT_EQ(window_code_mapped(program_->pid()), std::vector<std::string>{});
    EXPECT_EQ(program_->stop(SIGTERM), 0);
}

}  // namespace
}  // namespace kelvarin::testing
