// The main window on a real (virtual) X server: its frame, the close request, the guarded Quit
// shortcut and menu, bringing it to the front, and files dropped on it through the X drag and
// drop protocol from another window.

#include "shell/app_config.hpp"
#include "shell/window/gtk/app_menu.hpp"
#include "shell/window/gtk/gtk_main_window.hpp"
#include "support/gtk_session.hpp"
#include "support/test_support.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <chrono>
#include <cstdlib>
#include <gtk/gtk.h>
#include <thread>
#include <webkit2/webkit2.h>

namespace kelvarin::shell::window {
namespace {

using testing::pump_for;
using testing::pump_until;
using testing::TempDir;
using testing::XClient;

// The web view's size: the window's inner size, the page's viewport.
std::pair<int, int> inner_size(GtkMainWindow& window)
{
    // The window's child is the web view alone; the title bar is held separately, so its height is
    // not counted.
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(window.gtk_window()));
    return {gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view)};
}

// The same colour as in kPage, where "%23" is an encoded "#"; a bare one would start the URL's
// fragment and cut the page short. page_shown() looks for this value in a screenshot, so the two
// must change together.
constexpr std::uint32_t kPageColour = 0x2e7d32;
const std::string kPage = "data:text/html,<body style='background:%232e7d32;color:white'><h1>Kelvarin</h1></body>";

// Each test opens the window itself, with its own hooks, after SetUp has connected a separate X
// client. That client sees the window from outside, as another program would, while window_ gives
// the inside view. The saved state lives in a temporary directory, so every test starts with none.
class MainWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(testing::open_gtk_on_virtual_display()); }

    void SetUp() override { x_ = std::make_unique<XClient>(testing::gtk_virtual_display().name()); }

    void TearDown() override
    {
        // The window goes first, then the loop runs briefly so its removal is handled before the
        // next test looks for a window with the same title.
        window_.reset();
        pump_for(std::chrono::milliseconds(50));
    }

    std::filesystem::path state_file() const { return dir_ / ".window-state.json"; }

    void open_window(WindowHooks hooks = {})
    {
        // Unless a test brings its own hook, frames are written under "main", the key read just
        // below, so a window opened later in the same test starts from what the earlier one kept.
        if (!hooks.keep_frame)
            hooks.keep_frame = [this](const WindowState& frame) { EXPECT_OK(states_.write("main", frame)); };
        auto opened = GtkMainWindow::open(build_app_config().main_window, states_.read("main"),
                                          {dir_ / "webview", dir_ / "cache"}, std::move(hooks));
        ASSERT_OK(opened);
        window_ = opened.release_value();
        ASSERT_TRUE(pump_until([&] { return x_->find_window("凯林").has_value(); }));
        // The id is taken once the title can be found on the X server; before that there is
        // nothing to send keys or a close request to.
        xid_ = *x_->find_window("凯林");
    }

    // Waits until the page's colour fills the middle of the web view.
    bool page_shown()
    {
        // The geometry is read anew on each try, as the window may still be moving or growing
        // while the page loads.
        bool shown = pump_until([&] {
            auto rect = x_->geometry(xid_);
            return x_->screenshot().at(rect.x + rect.width / 2, rect.y + rect.height / 2) == kPageColour;
        });
        if (!shown) {
            std::filesystem::create_directories("screenshots");
            x_->screenshot().save_png("screenshots/page_not_shown.png");
        }
        return shown;
    }

    // dir_ must stay above states_, whose initializer uses its path.
    TempDir dir_;
    WindowStateFile states_{dir_.path()};
    std::unique_ptr<XClient> x_;
    std::shared_ptr<GtkMainWindow> window_;
    unsigned long xid_ = 0;
};

TEST_F(MainWindowTest, OpensAtTheConfiguredSizeWithItsMinimumAndShowsThePage)
{
    open_window();
    window_->load_url(kPage);
    ASSERT_TRUE(page_shown());

    EXPECT_EQ(inner_size(*window_), std::make_pair(1280, 820));
    // Measured at 1280 by 820 and used again for the screenshot below, after the window has been
    // shrunk and brought back to that size.
    auto rect = x_->geometry(xid_);

    // A window manager keeps the window at least as large as the size hints it publishes; asked
    // for less, the window itself keeps its inner size at the minimum.
    gtk_window_resize(window_->gtk_window(), 200, 100);
    // Asked for 200 by 100, the window must settle at its minimum inner size of 980 by 660.
    ASSERT_TRUE(pump_until([&] { return inner_size(*window_) == std::make_pair(980, 660); }));
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(x_->raw(), xid_, &hints, &supplied));
    EXPECT_TRUE(hints.flags & PMinSize);
    EXPECT_GE(hints.min_width, 980);
    EXPECT_GE(hints.min_height, 660);
    gtk_window_resize(window_->gtk_window(), 1280, 820);
    ASSERT_TRUE(pump_until([&] { return inner_size(*window_) == std::make_pair(1280, 820); }));
    ASSERT_TRUE(page_shown());

    auto shot = x_->screenshot();
    std::filesystem::create_directories("screenshots");
    shot.save_png("screenshots/main_window.png");
    // A header bar that was not drawn would leave the top 40 pixels in one or two flat colours;
    // more than two means something is painted there.
    EXPECT_GT(shot.distinct_colours(rect.x, rect.y, rect.width, 40), 2u) << "header bar not drawn";
}

TEST_F(MainWindowTest, RestoresTheKeptFrameAndSavesTheCurrentOne)
{
    struct Case {
        WindowState kept;
        WindowState opened;   // the frame the window has once open
        bool placed_by_system = false;   // then the position is the system's, not the kept one
    };
    // The kept frame is on the left, the expected one on the right. In the second case 600 by 400
    // grows to 980 by 660 while the position 10, 20 is kept; in the third, 5000, 3000 lies on no
    // monitor, so only the size is restored.
    const Case cases[] = {
        {{1100, 700, 40, 30, false, true, true, false}, {1100, 700, 40, 30, false, true, true, false}},
        // below the minimum: grown to it
        {{600, 400, 10, 20, false, true, true, false}, {980, 660, 10, 20, false, true, true, false}},
        // on a monitor that is gone
        {{1100, 700, 5000, 3000, false, true, true, false}, {1100, 700, 0, 0, false, true, true, false}, true},
        // kept hidden: shown all the same, the window being configured visible
        {{1100, 700, 40, 30, false, false, true, false}, {1100, 700, 40, 30, false, true, true, false}},
    };
    for (const auto& c : cases) {
        // The state has to be written before the window opens, because open_window() reads it once
        // on the way in.
        ASSERT_OK(states_.write("main", c.kept));
        open_window();
        ASSERT_TRUE(pump_until([&] { return inner_size(*window_) == std::make_pair(c.opened.width, c.opened.height); }))
            << c.kept.width << " x " << c.kept.height << " opened as " << inner_size(*window_).first << " x "
            << inner_size(*window_).second;
        auto expected = c.opened;
        if (c.placed_by_system) {
            // Taking the actual position leaves the comparison below to judge the size and flags
            // only. The two limits then show that the window did not land at the lost 5000, 3000.
            expected.x = window_->current_frame().x;
            expected.y = window_->current_frame().y;
            EXPECT_LT(expected.x, 1600);
            EXPECT_LT(expected.y, 1000);
        }
        EXPECT_EQ(window_->current_frame(), expected) << c.kept.width << " x " << c.kept.height;
        // Saving what was restored gives the same frame back: nothing drifts from launch to launch.
        window_->keep_frame();
        EXPECT_EQ(states_.read("main").value_or(WindowState{}), expected);
        // The old window must be gone before the next round, or the search by title could find it
        // instead of the new one.
        window_.reset();
        pump_for(std::chrono::milliseconds(50));
    }

    // This window opens from the frame the last case saved, 1100 by 700 at 40, 30, so the resize
    // and the move both change something.
    open_window();
    gtk_window_resize(window_->gtk_window(), 1200, 760);
    gtk_window_move(window_->gtk_window(), 70, 50);
    ASSERT_TRUE(pump_until([&] { return window_->current_frame().width == 1200 && window_->current_frame().x == 70; }));
    EXPECT_EQ(inner_size(*window_), std::make_pair(1200, 760));
    window_->keep_frame();
    EXPECT_EQ(states_.read("main").value_or(WindowState{}), (WindowState{1200, 760, 70, 50, false, true, true, false}));
}

TEST_F(MainWindowTest, CloseRequestIsAnsweredByTheHook)
{
    bool allow = false;
    int asked = 0;
    int closed = 0;
    // The hook's return value decides: false keeps the window open, true lets it close. keep_frame
    // is left empty, so open_window() fills in the one that writes the state file checked below.
    open_window({.close_requested = [&] { ++asked; return allow; }, .closed = [&] { ++closed; }});

    x_->request_close(xid_);
    ASSERT_TRUE(pump_until([&] { return asked == 1; }));
    // A wrong close might come late, so the loop runs on for a while before the window is looked
    // for.
    pump_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(x_->find_window("凯林").has_value()) << "a refused close must leave the window open";
    EXPECT_EQ(closed, 0);

    allow = true;
    x_->request_close(xid_);
    ASSERT_TRUE(pump_until([&] { return closed == 1; }));
    // One question for each request: the refused one and the granted one.
    EXPECT_EQ(asked, 2);
    ASSERT_TRUE(pump_until([&] { return !x_->find_window("凯林").has_value(); }));
    EXPECT_TRUE(std::filesystem::exists(state_file())) << "the frame is kept when the window closes";

    // A closed window can be brought back (an exit refused after the close).
    window_->show();
    EXPECT_TRUE(pump_until([&] { return x_->find_window("凯林").has_value(); }));
}

TEST_F(MainWindowTest, GuardedQuitComesFromTheShortcutAndTheMenu)
{
    std::vector<std::string> items;
    open_window({.menu_item = [&](std::string_view id) { items.emplace_back(id); }});
    window_->load_url(kPage);
    ASSERT_TRUE(page_shown());

    // The web view holds the keyboard focus, as when the user works in the page.
    x_->focus(xid_);
    pump_for(std::chrono::milliseconds(100));
    // The second argument holds Control; the same key is sent below without it.
    x_->press_key(XK_q, true);
    ASSERT_TRUE(pump_until([&] { return items.size() == 1; }));
    EXPECT_EQ(items[0], kGuardedQuitId);

    x_->press_key(XK_q, false);
    pump_for(std::chrono::milliseconds(200));
    EXPECT_EQ(items.size(), 1u) << "q without Control is typing, not quitting";

    // Exactly one Quit item, the guarded one.
    GtkWidget* menu_item = nullptr;
    int quit_titles = 0;
    // A lambda cannot name itself, so it is passed to itself to recurse through the title bar. The
    // menu button test comes first because such a button is a container too, and its popup is
    // reached through the button, not among its children.
    auto find = [&](GtkWidget* widget, auto&& self) -> void {
        if (GTK_IS_MENU_BUTTON(widget)) {
            GtkMenu* menu = gtk_menu_button_get_popup(GTK_MENU_BUTTON(widget));
            GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
            for (GList* c = children; c; c = c->next) {
                // g_strcmp0 accepts a null label, so an item without text simply does not match.
                if (g_strcmp0(gtk_menu_item_get_label(GTK_MENU_ITEM(c->data)), kQuitTitle.data()) == 0) {
                    ++quit_titles;
                    menu_item = GTK_WIDGET(c->data);
                }
            }
            g_list_free(children);
        } else if (GTK_IS_CONTAINER(widget)) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
            for (GList* c = children; c; c = c->next)
                self(GTK_WIDGET(c->data), self);
            g_list_free(children);
        }
    };
    find(gtk_window_get_titlebar(window_->gtk_window()), find);
    ASSERT_EQ(quit_titles, 1);
    EXPECT_STREQ(gtk_widget_get_name(menu_item), kGuardedQuitId.data());
    // Activating the item emits its signal at once, so the hook has already run when the next line
    // counts the ids.
    gtk_menu_item_activate(GTK_MENU_ITEM(menu_item));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1], kGuardedQuitId);
}

TEST_F(MainWindowTest, ShowAndFocusBringTheWindowToTheFront)
{
    open_window();
    // Another window takes the focus first; otherwise the checks could pass just because the main
    // window had it from the start.
    auto other = x_->create_window(100, 100, 800, 600);
    x_->focus(other);
    ASSERT_TRUE(pump_until([&] { return x_->focused_toplevel() == other; }));

    window_->show();
    window_->focus();
    EXPECT_TRUE(pump_until([&] { return x_->focused_toplevel() == xid_; }));

    window_->hide();
    ASSERT_TRUE(pump_until([&] { return !x_->find_window("凯林").has_value(); }));
    x_->focus(other);
    window_->show();
    window_->focus();
    // The window is looked up by title again after being hidden and shown, so this check does not
    // lean on the id stored when it opened.
    EXPECT_TRUE(pump_until([&] { return x_->focused_toplevel() == *x_->find_window("凯林"); }));
}

// Adds a recorder for drag events to the opened window. A test creates a source with its URIs and
// allowed actions, drags through root coordinates, waits for the closing phase with ended_with()
// and then compares the recorded phases.
class FileDropTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        open_window({.drag_drop = [this](const DragDropEvent& e) { events_.push_back(e); }});
        window_->load_url(kPage);
        // The drags must land on a loaded page, since part of what is tested is that the page does
        // not take the files itself.
        ASSERT_TRUE(page_shown());
    }

    void drag_through(std::vector<std::pair<int, int>> points) { testing::drag_through(*x_, points); }
    std::pair<int, int> source_centre() { return testing::DragSource::centre(*x_); }

    // Root coordinates of a point given relative to the web view's top-left corner.
    std::pair<int, int> web_view_point(int x, int y)
    {
        GtkWidget* toplevel = GTK_WIDGET(window_->gtk_window());
        GtkWidget* view = gtk_bin_get_child(GTK_BIN(toplevel));
        int in_toplevel_x = 0, in_toplevel_y = 0;
        // Moves the point from the view to the toplevel, then to the screen by adding the window's
        // origin and taking off the toplevel's own allocation offset. With an origin of 100, a
        // translated x of 326 and an offset of 26, the root x is 400.
        gtk_widget_translate_coordinates(view, toplevel, x, y, &in_toplevel_x, &in_toplevel_y);
        GtkAllocation toplevel_allocation;
        gtk_widget_get_allocation(toplevel, &toplevel_allocation);
        int root_x = 0, root_y = 0;
        gdk_window_get_origin(gtk_widget_get_window(toplevel), &root_x, &root_y);
        return {root_x + in_toplevel_x - toplevel_allocation.x, root_y + in_toplevel_y - toplevel_allocation.y};
    }

    bool ended_with(DragDropPhase phase)
    {
        // The result is fixed before the extra wait, so a stray later event does not change it; it
        // shows up in phases() instead, which the callers compare next.
        bool ended = pump_until([&] { return !events_.empty() && events_.back().phase == phase; });
        pump_for(std::chrono::milliseconds(200));   // nothing may follow the end of a drag
        return ended;
    }

    // The phases in order, runs of "over" counted once.
    std::vector<DragDropPhase> phases() const
    {
        // Enter, Over, Over, Over, Drop becomes Enter, Over, Drop, as the number of Over events
        // depends on timing. Two Enters in a row would both stay, so a doubled phase still fails a
        // test.
        std::vector<DragDropPhase> result;
        for (const auto& e : events_)
            if (result.empty() || result.back() != e.phase || e.phase != DragDropPhase::Over)
                result.push_back(e.phase);
        return result;
    }

    static std::string uri_of(const std::filesystem::path& path)
    {
        // Spaces and Chinese characters are percent-encoded here, so the window has to decode them
        // again. The returned string is allocated by GLib and freed after the copy.
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        std::string text(uri);
        g_free(uri);
        return text;
    }

    std::unique_ptr<testing::DragSource> source_;
    // Filled by the hook set in SetUp. TearDown destroys the window before this member goes, so
    // the hook has no gone vector to write to.
    std::vector<DragDropEvent> events_;
};

TEST_F(FileDropTest, DroppedFilesArriveWithTheirPaths)
{
    TempDir files;
    auto clip = files / "素材 A" / "clip 01.mov";
    std::filesystem::create_directories(clip.parent_path());
    testing::write_file(clip, "x");
    // The remote address must be missing from the dropped paths, while the directory passes like a
    // file. Offering both copy and move leaves the choice of action to the window.
    source_ = std::make_unique<testing::DragSource>(
        std::vector<std::string>{uri_of(clip), "https://example.com/remote.mov", uri_of(files.path())},
        static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE));

    drag_through({web_view_point(300, 200)});
    ASSERT_TRUE(ended_with(DragDropPhase::Drop));
    EXPECT_EQ(phases(), (std::vector{DragDropPhase::Enter, DragDropPhase::Over, DragDropPhase::Drop}));
    const auto& drop = events_.back();
    EXPECT_EQ(drop.paths, (std::vector<std::string>{clip.string(), files.path().string()}));
    // The point went out as root coordinates and must come back relative to the web view, the same
    // 300, 200.
    EXPECT_EQ(drop.position, (DragPosition{300, 200}));
    // Had the drop finished as a move, the source would have been told to delete its data.
    EXPECT_FALSE(source_->deleted()) << "a drop must never be taken as a move";
    EXPECT_TRUE(std::filesystem::exists(clip));
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(window_->gtk_window()));
    EXPECT_EQ(webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view)), kPage) << "the page must not open the dropped file";
}

TEST_F(FileDropTest, ADragThatLeavesTheWindowEndsWithLeave)
{
    source_ = std::make_unique<testing::DragSource>(std::vector<std::string>{uri_of(dir_.path())}, GDK_ACTION_COPY);
    // Into the page, then back onto the source window, where the drag ends without a drop.
    drag_through({web_view_point(600, 300), source_centre()});
    ASSERT_TRUE(ended_with(DragDropPhase::Leave));
    EXPECT_EQ(phases(), (std::vector{DragDropPhase::Enter, DragDropPhase::Over, DragDropPhase::Leave}));
    // A drag that has left has no place in the window, so the event carries no position.
    EXPECT_FALSE(events_.back().position.has_value());
}

TEST_F(FileDropTest, AMoveOnlyDragIsRefused)
{
    source_ = std::make_unique<testing::DragSource>(std::vector<std::string>{uri_of(dir_.path())}, GDK_ACTION_MOVE);
    drag_through({web_view_point(300, 200)});
    // The window still reports the drag entering and passing over it, but letting go ends in Leave
    // instead of Drop, since the source allows no copy.
    ASSERT_TRUE(ended_with(DragDropPhase::Leave));
    EXPECT_EQ(phases(), (std::vector{DragDropPhase::Enter, DragDropPhase::Over, DragDropPhase::Leave}));
    EXPECT_FALSE(source_->deleted());
}

TEST_F(FileDropTest, DragsWithoutFilesStayWithThePage)
{
    source_ = std::make_unique<testing::DragSource>(std::vector<std::string>{"some text"}, GDK_ACTION_COPY, "text/plain");
    drag_through({web_view_point(300, 200)});
    // An absence cannot be polled for, so the test gives events half a second to turn up before it
    // checks that none did.
    pump_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(events_.empty());
}

}  // namespace
}  // namespace kelvarin::shell::window
