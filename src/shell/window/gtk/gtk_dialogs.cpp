/*
 * Shows file choosers and message boxes and hands the user's answer back to the thread that asked.
 * Each call allocates a promise, queues a job that builds the dialog on the main thread, and
 * blocks on the future until a signal handler fulfils and deletes the promise. Calls from the main
 * thread are turned away, because the loop that has to show the dialog would be the one waiting.
 * An empty list stands for a cancelled choice, which save turns into an empty optional.
 */
#include "shell/window/gtk/gtk_dialogs.hpp"

#include <cctype>
#include <filesystem>
#include <future>
#include <gtk/gtk.h>

namespace kelvarin::shell::window {

namespace {

// A chooser's answer, or the reason there is none.
using Chosen = Result<std::vector<std::string>>;

// The pending answer of one chooser. The asking call allocates it and on_chooser_response deletes
// it, so it belongs to exactly one dialog.
struct ChooserRequest {
    std::promise<Chosen> answer;
};


Chosen chosen_paths(GtkFileChooser* chooser)
{
    std::vector<std::string> paths;
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    // One bad name refuses the whole selection: of three chosen files with one unusable name, the
    // caller gets the error and not the other two paths.
    std::optional<AppError> refused;
    for (GSList* n = names; n; n = n->next) {
        auto* name = static_cast<char*>(n->data);
        // A path that is not text would change on its way to the page and back; refuse it
        // rather than hand out a path that names another file.
        if (!g_utf8_validate(name, -1, nullptr))
            refused = AppError::other("所选路径不是有效的 UTF-8 文本，无法使用");
        else
            paths.emplace_back(name);
    }
    // Frees the names along with the list; the paths above are copies.
    g_slist_free_full(names, g_free);
    if (refused)
        return *refused;
    return paths;
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data)
{
    auto* request = static_cast<ChooserRequest*>(data);
    // Cancelling or closing the chooser is not an error: it is answered with an empty list.
    if (response == GTK_RESPONSE_ACCEPT)
        request->answer.set_value(chosen_paths(GTK_FILE_CHOOSER(dialog)));
    else
        request->answer.set_value(std::vector<std::string>{});
    // The waiting thread reaches the result through its future, so the promise can go as soon as
    // it is answered. The unref then releases the reference that creating the dialog gave.
    delete request;
    g_object_unref(dialog);
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters)
{
    for (const auto& filter : filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const auto& extension : filter.extensions)
            gtk_file_filter_add_pattern(gtk_filter, extension_pattern(extension).c_str());
        // The chooser takes ownership of the filter, so it is not released here.
        gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
}

// A default path names the folder to start in, or a file: then its folder, with the file
// selected (open) or its name filled in (save).
void apply_default_path(GtkFileChooser* chooser, const std::optional<std::string>& default_path, bool saving)
{
    if (!default_path || default_path->empty())
        return;
    std::filesystem::path path(*default_path);
    // With an error code, a failed lookup counts as "no" and does not throw inside a main loop
    // job.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    // For "/a/b.mov", where /a exists and b.mov is not a folder, both kinds of chooser start in
    // /a. Saving then fills in "b.mov" even if there is no such file yet, while opening selects it
    // only if it exists.
    if (path.has_parent_path() && std::filesystem::is_directory(path.parent_path(), ec))
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
    if (saving && path.has_filename())
        gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    else if (!saving && std::filesystem::exists(path, ec))
        gtk_file_chooser_select_filename(chooser, path.c_str());
}

GtkMessageType message_type(const std::optional<std::string>& kind)
{
    if (kind == "warning")
        return GTK_MESSAGE_WARNING;
    if (kind == "error")
        return GTK_MESSAGE_ERROR;
    // A missing or unknown kind is shown as plain information.
    return GTK_MESSAGE_INFO;
}

// True when the calling thread owns the default main context, as the thread running the main loop
// does.
bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

AppError waits_on_main_thread()
{
    return AppError::other("对话框需要在主线程之外等待用户的选择");
}

}  // namespace

std::string extension_pattern(std::string_view extension)
{
    // A lone star must stay bare: "*." in front of it would shut out files without an extension.
    if (extension == "*")
        return "*";
    std::string pattern = "*.";
    // Read as unsigned char, because the character functions are undefined for the negative values
    // that bytes of UTF-8 text can have as plain char. Digits pass unchanged, so "mp4" gives
    // "*.[mM][pP]4".
    for (unsigned char c : extension) {
        if (std::isalpha(c)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(c));
            pattern += static_cast<char>(std::toupper(c));
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            // Characters special to a glob are escaped, so they match only themselves.
            pattern += '\\';
            pattern += static_cast<char>(c);
        } else {
            pattern += static_cast<char>(c);
        }
    }
    return pattern;
}

GtkDialogs::GtkDialogs(MainThreadRunner run_on_main_thread, std::function<GtkWindow*()> parent)
    : run_on_main_thread_(std::move(run_on_main_thread)), parent_(std::move(parent))
{
}

Result<std::vector<std::string>> GtkDialogs::open(const OpenDialogOptions& options)
{
    if (on_main_thread())
        return waits_on_main_thread();
    auto* request = new ChooserRequest;
    // The future is taken before the job is queued: from then on the dialog may answer and delete
    // the request at any moment.
    auto answer = request->answer.get_future();
    run_on_main_thread_([this, options, request] {
        auto action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
        std::string fallback = options.directory ? "选择文件夹" : "选择文件";
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            options.title.value_or(fallback).c_str(), parent_(), action, options.directory ? "选择" : "打开", "取消");
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        gtk_file_chooser_set_select_multiple(chooser, options.multiple);
        gtk_file_chooser_set_local_only(chooser, TRUE);
        add_filters(chooser, options.filters);
        apply_default_path(chooser, options.default_path, false);
        g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), request);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
    // Blocks until the user answers; a refused path comes back as the error.
    return answer.get();
}

Result<std::optional<std::string>> GtkDialogs::save(const SaveDialogOptions& options)
{
    if (on_main_thread())
        return waits_on_main_thread();
    auto* request = new ChooserRequest;
    auto answer = request->answer.get_future();
    run_on_main_thread_([this, options, request] {
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            options.title.value_or("保存文件").c_str(), parent_(), GTK_FILE_CHOOSER_ACTION_SAVE, "保存", "取消");
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        gtk_file_chooser_set_local_only(chooser, TRUE);
        // Choosing an existing file asks before it is replaced.
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        add_filters(chooser, options.filters);
        apply_default_path(chooser, options.default_path, true);
        g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), request);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
    // A refused path returns from here as an error, so the empty list below can only mean a
    // cancelled dialog.
    auto chosen = TRY(answer.get());
    if (chosen.empty())
        return std::optional<std::string>{};
    // A save chooser has a single selection, so the first path is the whole answer.
    return std::optional<std::string>(std::move(chosen.front()));
}

Result<void> GtkDialogs::message(const MessageDialogOptions& options)
{
    if (on_main_thread())
        return waits_on_main_thread();
    // Owned by the destroy handler below, which answers and then deletes it.
    auto* closed = new std::promise<void>;
    auto answer = closed->get_future();
    run_on_main_thread_([this, options, closed] {
        // The text is passed through "%s", so a percent sign in the message is shown and not read
        // as a format.
        GtkWidget* dialog = gtk_message_dialog_new(parent_(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                   message_type(options.kind), GTK_BUTTONS_NONE, "%s",
                                                   options.message.c_str());
        gtk_dialog_add_button(GTK_DIALOG(dialog), "确定", GTK_RESPONSE_OK);
        gtk_window_set_title(GTK_WINDOW(dialog), options.title.value_or("凯林").c_str());
        // Any response, from the button or from closing the window, destroys the dialog, and that
        // runs the handler below.
        g_signal_connect_swapped(dialog, "response", G_CALLBACK(gtk_widget_destroy), dialog);
        // Answered on destruction, however the dialog goes away, so the caller never waits forever.
        g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                             auto* promise = static_cast<std::promise<void>*>(data);
                             promise->set_value();
                             delete promise;
                         }),
                         closed);
        gtk_widget_show(dialog);
    });
    // There is no choice to report, so the call only waits for the dialog to be gone.
    answer.get();
    return {};
}

}  // namespace kelvarin::shell::window
