/*
 * In builds with the test hooks, lets a test drive the application over HTTP. Installing the seams
 * replaces the application's dialogs and opener with scripted and recording ones, adds a work
 * source that can be switched, and registers the /test routes on the server. The routes and the
 * application share these objects, and those that hold changing state guard it with a mutex or an
 * atomic.
 */
#include "shell/test_seams.hpp"

#ifdef KELVARIN_TEST_HOOKS

#include "shell/application.hpp"

#include <atomic>
#include <httplib.h>

namespace kelvarin::shell {

// Answers are added behind those still waiting and are used up in order, one per dialog of
// whichever kind comes next.
void QueuedDialogs::queue(std::vector<core::Json> answers)
{
    std::lock_guard lock(mutex_);
    answers_.insert(answers_.end(), answers.begin(), answers.end());
}

// Removes the answer it returns; nothing queued gives nullopt, and the callers then fall back to
// the headless dialogs.
std::optional<core::Json> QueuedDialogs::next()
{
    std::lock_guard lock(mutex_);
    if (answers_.empty())
        return std::nullopt;
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
}

// A string answers with one path and an array with one path per element. Any other value, such as
// null, gives an empty list. An element that is not a string ends the call with an error, and the
// answer is used up all the same.
Result<std::vector<std::string>> QueuedDialogs::open(const OpenDialogOptions& options)
{
    auto queued = next();
    if (!queued)
        return headless_.open(options);
    auto& answer = *queued;
    std::vector<std::string> paths;
    if (answer.is_string())
        paths.push_back(answer.get<std::string>());
    for (const auto& path : answer.is_array() ? answer : core::Json::array())
        paths.push_back(TRY(core::read_json_as<std::string>(path)));
    return paths;
}

// A null answer means no path was chosen, which differs from an empty queue: that goes to the
// headless dialog.
Result<std::optional<std::string>> QueuedDialogs::save(const SaveDialogOptions& options)
{
    auto queued = next();
    if (!queued)
        return headless_.save(options);
    auto& answer = *queued;
    if (answer.is_null())
        return std::optional<std::string>();
    return std::optional<std::string>(TRY(core::read_json_as<std::string>(answer)));
}

Result<void> QueuedDialogs::message(const MessageDialogOptions& options)
{
    // Any queued answer, whatever its value, counts as the message having been dismissed.
    if (!next())
        return headless_.message(options);
    return {};
}

Result<void> RecordingOpener::open_url(std::string_view url)
{
    std::lock_guard lock(mutex_);
    opened_.push_back({{"kind", "url"}, {"target", url}});
    return {};
}

// While the file manager is switched off the call fails and nothing is recorded, so `opened` lists
// only the reveals that succeeded.
Result<void> RecordingOpener::reveal(const std::filesystem::path& path)
{
    std::lock_guard lock(mutex_);
    if (without_file_manager_)
        return no_file_manager_error();
    opened_.push_back({{"kind", "reveal"}, {"target", path.string()}});
    return {};
}

void RecordingOpener::set_without_file_manager(bool without)
{
    std::lock_guard lock(mutex_);
    without_file_manager_ = without;
}

core::OrderedJson RecordingOpener::opened() const
{
    std::lock_guard lock(mutex_);
    return opened_;
}

// Adding a name again replaces its handler.
void TestEndpoints::add(std::string name, Handler handler)
{
    std::lock_guard lock(mutex_);
    handlers_.insert_or_assign(std::move(name), std::move(handler));
}

// The outer nullopt means that no handler has this name; a handler's own failure is the inner
// error. The route below turns the first into 404 and the second into 400.
std::optional<Result<core::OrderedJson>> TestEndpoints::call(const std::string& name, const core::Json& body) const
{
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        auto it = handlers_.find(name);
        if (it == handlers_.end())
            return std::nullopt;
        // The handler is copied out so that it runs without the lock: it may then add or call
        // endpoints itself without a deadlock.
        handler = it->second;
    }
    return handler(body);
}

// The routes keep the dialogs, opener and work flag alive through shared pointers but hold `app`
// by reference, so it must outlive the server's handling of requests.
void install_test_seams(Application& app, httplib::Server& server)
{
    auto dialogs = std::make_shared<QueuedDialogs>();
    auto opener = std::make_shared<RecordingOpener>();
    app.set_dialog_provider(dialogs);
    app.set_opener(opener);
    // Work that a test switches on and off, as a running copy would be.
    auto busy = std::make_shared<std::atomic<bool>>(false);
    // The last function clears the flag, so once it is called the work reads as ended until a test
    // posts busy again.
    app.close_guard().add_work_source({"TestWork", [busy] { return busy->load(); }, [busy] { *busy = false; }});

    // An empty request body counts as "{}", so each field then takes its default.
    auto body = [](const httplib::Request& req) { return core::Json::parse(req.body.empty() ? "{}" : req.body); };
    server.Post("/test/dialog/answers", [dialogs, body](const httplib::Request& req, httplib::Response& res) {
        dialogs->queue(body(req).value("answers", std::vector<core::Json>{}));
        res.set_content("null", "application/json");
    });
    server.Get("/test/opener/opened", [opener](const httplib::Request&, httplib::Response& res) {
        res.set_content(core::to_compact_json(opener->opened()), "application/json");
    });
    server.Post("/test/opener/file-manager", [opener, body](const httplib::Request& req, httplib::Response& res) {
        // The request says whether a file manager is available, the opener whether it is missing,
        // hence the negation; without the field it is available.
        opener->set_without_file_manager(!body(req).value("available", true));
        res.set_content("null", "application/json");
    });
    server.Post("/test/work", [busy, body](const httplib::Request& req, httplib::Response& res) {
        *busy = body(req).value("busy", false);
        res.set_content("null", "application/json");
    });
    server.Post("/test/close-request", [&app](const httplib::Request&, httplib::Response& res) {
        app.request_exit(std::nullopt);
        res.set_content("null", "application/json");
    });
    // Looked up per request: the setup hook may register endpoints after the bridge started.
    server.Post(R"(/test/ext/([a-z-]+))", [&app, body](const httplib::Request& req, httplib::Response& res) {
        auto endpoints = app.state<TestEndpoints>();
        // With no endpoints registered in the application's state the answer is 404, the same as
        // for an unknown name.
        auto answer = endpoints ? endpoints->call(req.matches[1], body(req)) : std::nullopt;
        if (!answer) {
            res.status = 404;
            return;
        }
        if (answer->is_error()) {
            res.status = 400;
            res.set_content(core::to_compact_json(answer->error().to_wire()), "application/json");
            return;
        }
        res.set_content(core::to_compact_json(answer->value()), "application/json");
    });
    server.Post("/test/emit", [&app, body](const httplib::Request& req, httplib::Response& res) {
        auto message = body(req);
        // The payload goes through text to turn the parsed `Json` into the `OrderedJson` passed to
        // `emit`; a missing payload is sent as null.
        app.emit(message.value("event", ""), core::OrderedJson::parse(message.value("payload", core::Json()).dump()));
        res.set_content("null", "application/json");
    });
}

}  // namespace kelvarin::shell

#endif
