#pragma once
// The start-up of the transfer service: its tables, the records of every earlier transfer task
// (unfinished ones marked interrupted), the sink that sends task snapshots to the page and the
// project functions a run uses. The caller registers the service as managed state.

#include "shell/event_bus.hpp"
#include "store/catalogue/db.hpp"
#include "tasks/transfer/transfer_service.hpp"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace kelvarin::shell {
class Application;
}

namespace kelvarin::commands {

// Sends "transfer://state" and "transfer://progress" with the snapshot to every page; a failed
// send is dropped. A run announces its task several times per file: hundreds of thousands of
// snapshots for a large transfer, each made into JSON and a frame for every page, which renders
// each in turn. So a running task is sent at most once per `kPageInterval`: a snapshot that comes
// sooner waits, a newer one taking its place, and goes when the interval ends. A queued task and
// an ended one are sent at once, in place of what waited.
class TransferAppSink final : public tasks::transfer::TransferSink {
public:
    static constexpr auto kPageInterval = std::chrono::milliseconds(100);

    explicit TransferAppSink(shell::EventSender send);
    ~TransferAppSink() override;
    TransferAppSink(const TransferAppSink&) = delete;
    TransferAppSink& operator=(const TransferAppSink&) = delete;

    void emit(std::string_view event, const tasks::transfer::TransferTaskSnapshot& snapshot) override;

private:
    using Clock = std::chrono::steady_clock;
    struct Held {
        std::string event;
        tasks::transfer::TransferTaskSnapshot snapshot;
    };
    struct Sent {
        Clock::time_point at;
        std::optional<Held> held;
    };

    // Sends each held snapshot when its task's interval ends.
    void send_held();
    void send(std::string_view event, const tasks::transfer::TransferTaskSnapshot& snapshot);

    shell::EventSender send_;
    std::mutex mutex_;   // held while sending, so that a task's snapshots reach the page in order
    std::condition_variable wake_;
    std::map<std::string, Sent, std::less<>> tasks_;   // running tasks sent to the page
    bool stopping_ = false;
    std::thread sender_;
};

// The project functions of the project commands, for a transfer run.
tasks::transfer::ProjectAccess transfer_project_access();

Result<std::shared_ptr<tasks::transfer::TransferService>> setup_transfer_service(shell::Application& app,
                                                                               const store::Db& db);

}  // namespace kelvarin::commands
