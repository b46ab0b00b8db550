/*
 * Answers the page's plugin commands by turning them into calls on the application's stores,
 * dialogs, opener and main window. dispatch checks the capability on the calling thread and
 * answers a refusal at once; granted commands go to the async pool, because dialogs and window
 * requests block until they are answered. There run looks the name up in the list of answered
 * commands, splits it into module and action, and calls that module's function. Errors travel up
 * through TRY and reach the page as rejections, while successes carry a JSON value, null where
 * there is nothing to tell.
 */
#include "shell/plugins/plugin_commands.hpp"

#include "commands/registry/registry.hpp"
#include "shell/application.hpp"
#include "core/app_paths.hpp"
#include "core/chosen_folder.hpp"
#include "shell/plugins/dialog_provider.hpp"
#include "shell/window/main_window.hpp"
#include "shell/plugins/opener.hpp"

#include <algorithm>
#include <future>

namespace kelvarin::shell {

namespace {

using commands::CommandAnswer;
using core::Json;
using core::JsonObjectReader;
using core::OrderedJson;

// The plugin commands this shell answers; a granted name outside this list is not found.
constexpr std::string_view kAnswered[] = {
    "plugin:app|version", "plugin:app|name", "plugin:app|identifier",
    "plugin:store|load", "plugin:store|get", "plugin:store|set", "plugin:store|has", "plugin:store|delete",
    "plugin:store|clear", "plugin:store|reset", "plugin:store|keys", "plugin:store|values",
    "plugin:store|entries", "plugin:store|length", "plugin:store|reload", "plugin:store|save",
    "plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|message", "plugin:dialog|check_folder",
    "plugin:dialog|save_folder",
    "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
    "plugin:window|start_dragging",
};

// The two JSON types are bridged through text, so the keys come in the order in which dump writes
// them.
OrderedJson to_ordered(const Json& value) { return OrderedJson::parse(value.dump()); }

Result<std::vector<FileFilter>> read_filters(const JsonObjectReader& args)
{
    std::vector<FileFilter> filters;
    auto list = TRY(args.optional<Json>("filters"));
    // No filters given means no restriction to pass on, not an error.
    if (!list)
        return filters;
    if (!list->is_array())
        return AppError::json("invalid type: filters must be a list");
    // {"name": "Images", "extensions": ["png", "jpg"]} becomes one filter with two extensions. The
    // first malformed entry refuses the whole list, so no dialog opens with half of its filters.
    for (const auto& entry : *list) {
        auto filter = TRY(JsonObjectReader::of(entry, "a file filter"));
        FileFilter f;
        f.name = TRY(filter.required<std::string>("name"));
        auto extensions = TRY(filter.required<Json>("extensions"));
        if (!extensions.is_array())
            return AppError::json("invalid type: extensions must be a list");
        for (const auto& extension : extensions)
            f.extensions.push_back(TRY(core::read_json_as<std::string>(extension)));
        filters.push_back(std::move(f));
    }
    return filters;
}

Result<OrderedJson> app_info(Application& app, std::string_view action)
{
    if (action == "version")
        return OrderedJson(app.config().version);
    if (action == "name")
        return OrderedJson(app.config().product_name);
    if (action == "identifier")
        return OrderedJson(app.config().identifier);
    // run lets through only the names in kAnswered, so this is reached only when an app action is
    // added there without a branch here. The other modules' functions end the same way.
    return AppError::internal();
}

Result<OrderedJson> store_command(Application& app, std::string_view action, const JsonObjectReader& args)
{
    auto path = TRY(args.required<std::string>("path"));
    // Opened before the action is looked at, so any store command loads the file on first use and
    // "get" works without an earlier "load". open also refuses a path that is not a plain file
    // name.
    auto store = TRY(app.stores().open(path));
    if (action == "load") {
        if (auto defaults = TRY(args.optional<Json>("defaults")))
            store->set_defaults(to_ordered(*defaults));
        // Saving after each change is the default; the page may turn it off with false or 0.
        auto auto_save = TRY(args.optional<Json>("autoSave"));
        // A positive number such as 100 counts as on, with no delay applied. 0, false or a string
        // only skips the call: a store whose saving an earlier load enabled keeps saving.
        if (!auto_save || (auto_save->is_boolean() && auto_save->get<bool>()) ||
            (auto_save->is_number() && auto_save->get<double>() > 0))
            store->enable_auto_save();
        return OrderedJson(nullptr);
    }
    if (action == "get") {
        auto key = TRY(args.required<std::string>("key"));
        auto value = store->get(key);
        // "exists" tells a stored null from a missing key, since "value" is null in both cases.
        return OrderedJson{{"exists", value.has_value()}, {"value", value.value_or(nullptr)}};
    }
    if (action == "set") {
        auto key = TRY(args.required<std::string>("key"));
        auto value = TRY(args.required<Json>("value"));
        TRY(store->set(key, to_ordered(value)));
        return OrderedJson(nullptr);
    }
    if (action == "has")
        return OrderedJson(store->has(TRY(args.required<std::string>("key"))));
    if (action == "delete")
        return OrderedJson(TRY(store->remove(TRY(args.required<std::string>("key")))));
    if (action == "clear") {
        TRY(store->clear());
        return OrderedJson(nullptr);
    }
    if (action == "reset") {
        TRY(store->reset());
        return OrderedJson(nullptr);
    }
    if (action == "keys" || action == "values" || action == "entries" || action == "length") {
        // A merged copy that includes the defaults, so these four actions agree with what "get"
        // finds. With default {a:1} and stored {b:2}, keys gives ["a", "b"], values gives [1, 2]
        // and length gives 2.
        auto all = store->entries();
        if (action == "entries")
            return all;
        if (action == "length")
            return OrderedJson(all.size());
        auto list = OrderedJson::array();
        for (auto it = all.begin(); it != all.end(); ++it)
            list.push_back(action == "keys" ? OrderedJson(it.key()) : it.value());
        return list;
    }
    if (action == "reload") {
        TRY(store->reload());
        return OrderedJson(nullptr);
    }
    if (action == "save") {
        TRY(store->save());
        return OrderedJson(nullptr);
    }
    return AppError::internal();
}

Result<OrderedJson> dialog_command(Application& app, std::string_view action, const JsonObjectReader& args)
{
    auto dialogs = app.dialogs();
    if (action == "open") {
        OpenDialogOptions options;
        options.directory = TRY(args.optional<bool>("directory")).value_or(false);
        options.multiple = TRY(args.optional<bool>("multiple")).value_or(false);
        options.title = TRY(args.optional<std::string>("title"));
        options.default_path = TRY(args.optional<std::string>("defaultPath"));
        options.filters = TRY(read_filters(args));
        auto chosen = TRY(dialogs->open(options));
        // Each folder is replaced by what the check returns, and one refused folder fails the
        // whole request.
        if (options.directory) {
            for (auto& folder : chosen)
                folder = TRY(core::check_chosen_folder(folder));
        }
        // A cancelled dialog is a success with null. This test also protects front() below, which
        // needs at least one entry.
        if (chosen.empty())
            return OrderedJson(nullptr);
        // The request decides the shape of the answer, not the number of picks: one file "/a"
        // comes back as ["/a"] with multiple set and as "/a" without it.
        if (options.multiple)
            return OrderedJson(chosen);
        return OrderedJson(chosen.front());
    }
    if (action == "save") {
        SaveDialogOptions options;
        options.title = TRY(args.optional<std::string>("title"));
        options.default_path = TRY(args.optional<std::string>("defaultPath"));
        options.filters = TRY(read_filters(args));
        auto chosen = TRY(dialogs->save(options));
        // null again stands for a cancelled dialog.
        return chosen ? OrderedJson(*chosen) : OrderedJson(nullptr);
    }
    // A folder typed where the program has no dialog: held to the rules of a picked one.
    if (action == "check_folder")
        return OrderedJson(TRY(core::check_chosen_folder(TRY(args.required<std::string>("path")))));
    // Where a save typed in place of the dialog starts.
    if (action == "save_folder")
        return OrderedJson(TRY(core::save_folder()).string());
    if (action == "message") {
        MessageDialogOptions options;
        options.message = TRY(args.required<std::string>("message"));
        options.title = TRY(args.optional<std::string>("title"));
        options.kind = TRY(args.optional<std::string>("kind"));
        TRY(dialogs->message(options));
        return OrderedJson(nullptr);
    }
    return AppError::internal();
}

Result<OrderedJson> opener_command(Application& app, std::string_view action, const JsonObjectReader& args)
{
    if (action == "open_url") {
        auto url = TRY(args.required<std::string>("url"));
        // The capability check in dispatch covers only the command name; the address itself is
        // checked here, before the opener starts a program with it.
        if (!app.config().capability.url_in_scope(url))
            return AppError::other("Not allowed to open url " + url);
        TRY(app.opener()->open_url(url));
        return OrderedJson(nullptr);
    }
    if (action == "reveal_item_in_dir") {
        auto path = TRY(args.required<std::string>("path"));
        // The system calls would read the path only up to a NUL: another file than the one named.
        if (path.find('\0') != std::string::npos)
            return AppError::other("cannot reveal a path that contains a NUL character");
        TRY(app.opener()->reveal(path));
        return OrderedJson(nullptr);
    }
    return AppError::internal();
}

Result<OrderedJson> window_command(Application& app, std::string_view action)
{
    if (action == "start_dragging") {
        // Without a window (a browser page) there is nothing to move.
        auto window = app.main_window();
        if (!window)
            return OrderedJson(nullptr);
        std::promise<Result<void>> done;
        auto answer = done.get_future();
        // The job refers to locals of this function, so the wait below must stay: it keeps them
        // alive until the result is set. It also means this code must not run on the main thread,
        // which would then wait for a job that only it can run.
        app.run_on_main_thread([&] { done.set_value(window->start_dragging()); });
        TRY(answer.get());
        return OrderedJson(nullptr);
    }
    return AppError::internal();
}

}  // namespace

void PluginCommands::dispatch(std::string_view name, core::Json arguments, Responder respond)
{
    // Comes before the lookup in run, so a command that is neither granted nor known gets the
    // refusal text, and only a granted one can be reported as not found.
    if (!app_.config().capability.allows(app_.config().main_window.label, name)) {
        respond(CommandAnswer::rejection(not_allowed_text(name)));
        return;
    }
    // The name is copied because the view may be gone by the time the job runs. The job also keeps
    // this, so the object must outlive the jobs it submits. respond is called on a pool thread
    // here, but on the caller's thread for a refusal.
    app_.async_pool().submit([this, command = std::string(name), arguments = std::move(arguments),
                              respond = std::move(respond)] { respond(run(command, arguments)); });
}

CommandAnswer PluginCommands::run(std::string_view name, const core::Json& arguments)
{
    // An exact match also proves that the prefix and the bar are present, which the splitting
    // below relies on.
    if (std::find(std::begin(kAnswered), std::end(kAnswered), name) == std::end(kAnswered))
        return CommandAnswer::rejection(commands::command_not_found_text(name));
    constexpr auto kPrefix = std::string_view("plugin:");
    auto bar = name.find('|');
    // For "plugin:store|get" the bar is at 12 and the prefix is 7 long, so the module is the 5
    // characters "store" and the action starts at 13.
    auto module = name.substr(kPrefix.size(), bar - kPrefix.size());
    auto action = name.substr(bar + 1);
    const Json no_arguments = Json::object();
    // A lambda, so that TRY returns a Result from here and not from run, which returns a
    // CommandAnswer.
    auto answer = [&]() -> Result<OrderedJson> {
        // Null arguments are read as an empty object, so a command that needs none can be sent
        // without them. Any other value must pass the object reader, even for app and window
        // commands, which ignore it.
        auto args = TRY(JsonObjectReader::of(arguments.is_null() ? no_arguments : arguments, "arguments"));
        if (module == "app")
            return app_info(app_, action);
        if (module == "store")
            return store_command(app_, action, args);
        if (module == "dialog")
            return dialog_command(app_, action, args);
        if (module == "opener")
            return opener_command(app_, action, args);
        // "window" is the one module of kAnswered left at this point; a new module needs its own
        // branch above.
        return window_command(app_, action);
    }();
    if (answer.is_error())
        return CommandAnswer::rejection(answer.error().message());
    return CommandAnswer::success(answer.release_value());
}

}  // namespace kelvarin::shell
