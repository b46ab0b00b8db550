#include "tasks/detail_reads.hpp"

#include "core/guarded.hpp"
#include "core/log.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <fmt/format.h>
#include <optional>
#include <variant>

namespace kelvarin::tasks {

namespace {

auto detail_reads_logger() { return core::log_target("kelvarin_lib::tasks::detail_reads"); }

// The detail, or the text every waiter is refused with.
using Outcome = std::variant<ProjectDetailReads::SharedDetail, std::string>;

}  // namespace

// One request's channel, with room for one message. The request owns it; the read holds it only
// weakly, so a request that stopped waiting is seen as gone.
struct ProjectDetailReads::Waiter {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<Outcome> message;
    bool closed = false;

    void deliver(std::optional<Outcome> outcome)
    {
        {
            std::lock_guard lock(mutex);
            message = std::move(outcome);
            closed = true;
        }
        ready.notify_all();
    }
};

struct ProjectDetailReads::Shared {
    using Reads = std::map<std::string, std::vector<std::weak_ptr<Waiter>>, std::less<>>;
    core::Guarded<Reads> reads;

    // Takes the project out of the map and answers every waiter still there.
    void complete(const std::string& project_id, std::optional<Outcome> outcome)
    {
        std::vector<std::weak_ptr<Waiter>> waiters;
        std::size_t left = 0;
        {
            // Read through a poisoned lock: the waiters must be answered whatever happened.
            auto held = reads.lock_ignoring_poison();
            if (auto it = held->find(project_id); it != held->end()) {
                waiters = std::move(it->second);
                held->erase(it);
            }
            left = held->size();
        }
        bool success = outcome && std::holds_alternative<SharedDetail>(*outcome);
        detail_reads_logger()->info("project-detail read finished; success={}; active={}", success, left);
        for (auto& weak : waiters) {
            if (auto waiter = weak.lock())
                waiter->deliver(outcome);
        }
    }
};

namespace {

// The background read: answers its project's waiters exactly once, also when the job is
// dropped by its executor without running.
class BackgroundRead {
public:
    BackgroundRead(std::shared_ptr<ProjectDetailReads::Shared> shared, std::string project_id,
                   ProjectDetailReads::ReadOperation operation)
        : shared_(std::move(shared)), project_id_(std::move(project_id)), operation_(std::move(operation)) {}
    BackgroundRead(const BackgroundRead&) = delete;
    BackgroundRead& operator=(const BackgroundRead&) = delete;
    ~BackgroundRead()
    {
        if (!done_)
            shared_->complete(project_id_, std::nullopt);
    }

    void run()
    {
        Outcome outcome;
        try {
            auto detail = operation_();
            if (detail.is_error())
                outcome = detail.error().message();
            else
                outcome = std::make_shared<const models::ProjectDetail>(detail.release_value());
        } catch (const std::exception& failure) {
            outcome = fmt::format("后台项目读取异常结束：{}", failure.what());
        } catch (...) {
            outcome = fmt::format("后台项目读取异常结束：{}", "unknown failure");
        }
        done_ = true;
        shared_->complete(project_id_, std::move(outcome));
    }

private:
    std::shared_ptr<ProjectDetailReads::Shared> shared_;
    std::string project_id_;
    ProjectDetailReads::ReadOperation operation_;
    bool done_ = false;
};

}  // namespace

ProjectDetailReads::ProjectDetailReads() : shared_(std::make_shared<Shared>()) {}

Result<ProjectDetailReads::SharedDetail> ProjectDetailReads::read(std::string_view project_id,
                                                                  ReadOperation operation,
                                                                  const Spawn& spawn,
                                                                  std::chrono::milliseconds wait_limit) const
{
    auto waiter = std::make_shared<Waiter>();
    bool started = false;
    std::size_t active_now = 0;
    {
        auto reads = TRY(shared_->reads.lock());
        if (auto it = reads->find(project_id); it != reads->end()) {
            std::erase_if(it->second, [](const std::weak_ptr<Waiter>& w) { return w.expired(); });
            it->second.push_back(waiter);
        } else {
            if (reads->size() >= kMaxProjects)
                return AppError::other("已有多个项目正在读取，请稍后重新检查");
            reads->emplace(std::string(project_id), std::vector<std::weak_ptr<Waiter>>{waiter});
            started = true;
        }
        active_now = reads->size();
    }
    detail_reads_logger()->info("project-detail read {}; active={}", started ? "started" : "joined", active_now);

    if (started) {
        // Only the spawned job holds the read, so a job dropped unrun answers the waiters.
        auto job = std::make_shared<BackgroundRead>(shared_, std::string(project_id), std::move(operation));
        try {
            spawn([job = std::move(job)] { job->run(); });
        } catch (const std::exception& failure) {
            // Nothing will run the read: the job's end answers the waiters.
            detail_reads_logger()->warn("project-detail read could not start: {}", failure.what());
        }
    }

    std::unique_lock lock(waiter->mutex);
    if (!waiter->ready.wait_for(lock, wait_limit, [&] { return waiter->closed; }))
        return AppError::other(
            fmt::format("项目目录在 {} 秒内没有读完，请稍后重新检查", (wait_limit.count() + 999) / 1000));
    if (!waiter->message)
        return AppError::other("项目读取已结束但未返回结果，请重新检查");
    if (auto* text = std::get_if<std::string>(&*waiter->message))
        return AppError::other(*text);
    return std::get<SharedDetail>(*waiter->message);
}

std::size_t ProjectDetailReads::active() const
{
    return shared_->reads.lock_ignoring_poison()->size();
}

std::size_t ProjectDetailReads::waiting(std::string_view project_id) const
{
    auto reads = shared_->reads.lock_ignoring_poison();
    auto it = reads->find(project_id);
    if (it == reads->end())
        return 0;
    return static_cast<std::size_t>(
        std::count_if(it->second.begin(), it->second.end(), [](const auto& w) { return !w.expired(); }));
}

}  // namespace kelvarin::tasks
