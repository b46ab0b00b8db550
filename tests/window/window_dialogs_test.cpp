// The page's file and message dialogs on a real (virtual) X server: each request from a worker
// thread shows the desktop's dialog over the main window and answers what the user chose.

#include "shell/main_loop.hpp"
#include "shell/window/gtk/gtk_dialogs.hpp"
#include "support/gtk_session.hpp"
#include "support/test_support.hpp"

#include <X11/keysym.h>
#include <future>
#include <gtk/gtk.h>

namespace kelvarin::shell::window {
namespace {

using testing::pump_for;
using testing::pump_until;
using testing::TempDir;
using testing::XClient;

// The test thread is the GTK thread. Each dialog request runs on a std::async worker and blocks
// there until it is answered, while the test thread pumps the loop, finds the dialog and acts on
// it as the user would.
class GtkDialogsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(testing::open_gtk_on_virtual_display()); }

    void SetUp() override
    {
        x_ = std::make_unique<XClient>(testing::gtk_virtual_display().name());
        parent_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(parent_), "凯林");
        gtk_window_set_default_size(GTK_WINDOW(parent_), 1000, 700);
        gtk_widget_show(parent_);
        // The upper-case extension and the text file are there for the filter test: the first must
        // be listed under a "mov" filter, the second must not.
        std::filesystem::create_directories(dir_ / "素材 A");
        testing::write_file(dir_ / "素材 A" / "A001.MOV", "x");
        testing::write_file(dir_ / "素材 A" / "A002.mov", "x");
        testing::write_file(dir_ / "素材 A" / "notes.txt", "x");
    }

    void TearDown() override
    {
        gtk_widget_destroy(parent_);
        pump_for(std::chrono::milliseconds(50));
    }

    // The dialog the provider showed, once it is on screen.
    GtkWidget* shown_dialog()
    {
        GtkWidget* found = nullptr;
        // A dialog counts only once it is mapped, since keys sent or screenshots taken earlier
        // would miss it. On a timeout the result stays null, which the callers assert against.
        pump_until([&] {
            GList* windows = gtk_window_list_toplevels();
            for (GList* w = windows; w; w = w->next) {
                if (GTK_IS_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data)))
                    found = GTK_WIDGET(w->data);
            }
            // Only the list is the caller's to free; the widgets in it still belong to GTK.
            g_list_free(windows);
            return found != nullptr;
        });
        if (found) {
            EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(found)), GTK_WINDOW(parent_));
            EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(found)));
        }
        return found;
    }

    // Lets the chooser settle on its folder and selection, then answers as the user would.
    void answer(GtkWidget* dialog, int response)
    {
        pump_for(std::chrono::milliseconds(300));
        gtk_dialog_response(GTK_DIALOG(dialog), response);
    }

    // The loop has to run while waiting, because the worker's answer depends on a dialog this
    // thread serves; a plain get() at the start would block both. The zero-second wait only polls,
    // and get() then takes the result.
    template <typename T>
    T wait_for(std::future<T>& answer)
    {
        EXPECT_TRUE(pump_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return answer.get();
    }

    static std::vector<std::string> filter_names(GtkFileChooser* chooser)
    {
        std::vector<std::string> names;
        GSList* filters = gtk_file_chooser_list_filters(chooser);
        for (GSList* f = filters; f; f = f->next)
            names.emplace_back(gtk_file_filter_get_name(GTK_FILE_FILTER(f->data)));
        // The names were copied into strings, so freeing the list here leaves them valid; the
        // filters themselves stay with the chooser.
        g_slist_free(filters);
        return names;
    }

    TempDir dir_;
    std::unique_ptr<XClient> x_;
    GtkWidget* parent_ = nullptr;
    MainLoop loop_;
    // The second callback reads parent_ when it is called, not now, so it sees the window SetUp
    // creates later. loop_ is declared before dialogs_ and so outlives it, which the first
    // callback relies on.
    GtkDialogs dialogs_{[this](std::function<void()> job) { loop_.invoke(std::move(job)); },
                        [this] { return GTK_WINDOW(parent_); }};
};

TEST_F(GtkDialogsTest, PicksAFolder)
{
    auto answer_future = std::async(std::launch::async, [&] {
        return dialogs_.open({.directory = true, .multiple = false, .title = "选择项目目录",
                              .default_path = dir_.path().string(), .filters = {}});
    });
    GtkWidget* dialog = shown_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "选择项目目录");
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    std::filesystem::create_directories("screenshots");
    x_->screenshot().save_png("screenshots/folder_dialog.png");
    gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), (dir_ / "素材 A").c_str());
    answer(dialog, GTK_RESPONSE_ACCEPT);

    auto chosen = wait_for(answer_future);
    ASSERT_OK(chosen);
    // A single choice also comes back as a list, here with one path.
    EXPECT_EQ(*chosen, std::vector<std::string>{(dir_ / "素材 A").string()});
}

TEST_F(GtkDialogsTest, PicksSeveralFilesThroughNamedFilters)
{
    auto answer_future = std::async(std::launch::async, [&] {
        return dialogs_.open({.directory = false, .multiple = true, .title = std::nullopt,
                              .default_path = (dir_ / "素材 A").string(),
                              .filters = {{"视频", {"mov", "mp4"}}, {"全部文件", {"*"}}}});
    });
    GtkWidget* dialog = shown_dialog();
    ASSERT_NE(dialog, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    // No title was given, so this is the one the provider falls back to for files.
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "选择文件");
    EXPECT_TRUE(gtk_file_chooser_get_select_multiple(chooser));
    EXPECT_EQ(filter_names(chooser), (std::vector<std::string>{"视频", "全部文件"}));
    // The user selects everything the filter lists in the folder (notes.txt is not a video),
    // then presses Enter.
    pump_for(std::chrono::milliseconds(500));
    // The second argument holds Control, so this is Ctrl+A on the chooser's file list.
    x_->press_key(XK_a, true);
    pump_for(std::chrono::milliseconds(300));
    x_->screenshot().save_png("screenshots/files_dialog.png");
    x_->press_key(XK_Return, false);

    auto chosen = wait_for(answer_future);
    ASSERT_OK(chosen);
    // The chooser's order is not part of what is checked, so the paths are sorted before
    // comparing.
    std::sort(chosen->begin(), chosen->end());
    EXPECT_EQ(*chosen, (std::vector<std::string>{(dir_ / "素材 A" / "A001.MOV").string(),
                                                 (dir_ / "素材 A" / "A002.mov").string()}));
}

TEST_F(GtkDialogsTest, EscapeCancelsWithNothingChosen)
{
    // Cancelling is a success with nothing in it, not an error: open answers an empty list, while
    // save below answers an empty optional.
    auto open_future = std::async(std::launch::async, [&] { return dialogs_.open({}); });
    GtkWidget* dialog = shown_dialog();
    ASSERT_NE(dialog, nullptr);
    pump_for(std::chrono::milliseconds(300));
    x_->press_key(XK_Escape, false);
    auto opened = wait_for(open_future);
    ASSERT_OK(opened);
    EXPECT_TRUE(opened->empty());

    auto save_future = std::async(std::launch::async, [&] { return dialogs_.save({}); });
    dialog = shown_dialog();
    ASSERT_NE(dialog, nullptr);
    pump_for(std::chrono::milliseconds(300));
    x_->press_key(XK_Escape, false);
    auto saved = wait_for(save_future);
    ASSERT_OK(saved);
    EXPECT_FALSE(saved->has_value());
}

TEST_F(GtkDialogsTest, SavesUnderTheSuggestedNameAndAsksBeforeReplacing)
{
    // The suggested file does not exist yet, so accepting it raises no question about replacing;
    // the test checks only that the confirmation is switched on.
    auto answer_future = std::async(std::launch::async, [&] {
        return dialogs_.save({.title = "导出报告", .default_path = (dir_ / "报告 1.pdf").string(),
                              .filters = {{"PDF", {"pdf"}}}});
    });
    GtkWidget* dialog = shown_dialog();
    ASSERT_NE(dialog, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "导出报告");
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
    EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
    // The default path is split: its last part becomes the editable name. GTK returns a newly
    // allocated string, freed below.
    gchar* name = gtk_file_chooser_get_current_name(chooser);
    EXPECT_STREQ(name, "报告 1.pdf");
    g_free(name);
    answer(dialog, GTK_RESPONSE_ACCEPT);

    auto chosen = wait_for(answer_future);
    ASSERT_OK(chosen);
    EXPECT_EQ(*chosen, std::optional<std::string>((dir_ / "报告 1.pdf").string()));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "报告 1.pdf")) << "choosing a name writes nothing";
}

TEST_F(GtkDialogsTest, MessageWaitsUntilTheUserClosesIt)
{
    auto closed = std::async(std::launch::async, [&] {
        return dialogs_.message({.message = "归档已完成", .title = "提示", .kind = "warning"});
    });
    GtkWidget* dialog = shown_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "提示");
    GtkMessageType type;
    gchar* text = nullptr;
    // g_object_get hands out a copy of the text, which the caller must free.
    g_object_get(dialog, "message-type", &type, "text", &text, nullptr);
    EXPECT_EQ(type, GTK_MESSAGE_WARNING);
    EXPECT_STREQ(text, "归档已完成");
    g_free(text);
    pump_for(std::chrono::milliseconds(300));
    // Still pending after 300 ms with the dialog open shows that the call really waits for the
    // user instead of returning once the dialog is up.
    EXPECT_EQ(closed.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    x_->press_key(XK_Return, false);
    EXPECT_OK(wait_for(closed));
}

// Each letter becomes a bracket pair, so "mov" also matches A001.MOV; the digit in "MP4" has no
// case and stays as it is. A lone "*" gets no "*." in front, so names without an extension match
// too. Brackets in the extension are escaped, or the glob would read "[1]" as a set.
TEST(ExtensionPattern, MatchesEveryLetterCase)
{
    EXPECT_EQ(extension_pattern("mov"), "*.[mM][oO][vV]");
    EXPECT_EQ(extension_pattern("MP4"), "*.[mM][pP]4");
    EXPECT_EQ(extension_pattern("*"), "*");
    EXPECT_EQ(extension_pattern("a[1]"), "*.[aA]\\[1\\]");
}

}  // namespace
}  // namespace kelvarin::shell::window
