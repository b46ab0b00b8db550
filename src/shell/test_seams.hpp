#pragma once
// Seams for the tests that drive the real program (compiled only with KELVARIN_TEST_HOOKS,
// never into the program a user runs): dialogs answer from a queue the test fills, the opener
// records instead of launching, and a few endpoints stand in for what a person or the system
// would do (close the window, have work running, send an event).

#ifdef KELVARIN_TEST_HOOKS

#include "shell/plugins/dialog_provider.hpp"
#include "shell/plugins/opener.hpp"

#include "core/encoding/json.hpp"

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <mutex>
#include <optional>
#include <vector>

namespace httplib {
class Server;
}

namespace kelvarin::shell {

class Application;

class QueuedDialogs final : public DialogProvider {
public:
    // Each answer: null (cancelled), a path, or a list of paths. With nothing queued the provider
    // answers as the program without a window does, so the page's road for that case is tested.
    void queue(std::vector<core::Json> answers);
    Result<std::vector<std::string>> open(const OpenDialogOptions&) override;
    Result<std::optional<std::string>> save(const SaveDialogOptions&) override;
    Result<void> message(const MessageDialogOptions&) override;

private:
    std::optional<core::Json> next();
    HeadlessDialogs headless_;
    std::mutex mutex_;
    std::deque<core::Json> answers_;
};

class RecordingOpener final : public Opener {
public:
    Result<void> open_url(std::string_view url) override;
    Result<void> reveal(const std::filesystem::path& path) override;
    core::OrderedJson opened() const;   // [{"kind": "url" | "reveal", "target": …}] in order
    // Reveals answer as on a machine where nothing can show a file (a headless one).
    void set_without_file_manager(bool without);

private:
    mutable std::mutex mutex_;
    bool without_file_manager_ = false;
    core::OrderedJson opened_ = core::OrderedJson::array();
};

// Seams that layers above the shell offer (a command family's way to start work as a person
// would), served as POST /test/ext/<name> with the JSON body; registered as managed state.
class TestEndpoints {
public:
    using Handler = std::function<Result<core::OrderedJson>(const core::Json& body)>;
    void add(std::string name, Handler handler);
    // The endpoint's answer; nothing when no endpoint has that name.
    std::optional<Result<core::OrderedJson>> call(const std::string& name, const core::Json& body) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, Handler, std::less<>> handlers_;
};

// Puts the seams in place and serves their endpoints under /test/ (behind the bridge's checks).
void install_test_seams(Application& app, httplib::Server& server);

}  // namespace kelvarin::shell

#endif
