#pragma once
// Reading a project's detail walks its whole directory tree. This limiter runs that walk at most
// once at a time per project and for at most four projects at once: a request for a project
// whose read runs joins it and gets the same result; a request for a fifth project is refused at
// once instead of queueing behind walks of unknown length. Results are not kept: the next request
// after a read has ended starts a new one.
//
// A request waits for its read a bounded time: a walk that stalls (a share that stopped answering
// in the middle) must not hold the thread that serves the request. The read itself goes on, and a
// later request for the project joins it.
//
// The limiter's lock is held only for the map access, never while a read runs or a request waits.

#include "models/project_detail.hpp"
#include "result.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::tasks {

class ProjectDetailReads {
public:
    static constexpr std::string_view kManagedName = "ProjectDetailReads";
    static constexpr std::size_t kMaxProjects = 4;
    // Long enough for the walk of a large project on a local disk; past it the request answers
    // that the read has not ended.
    static constexpr std::chrono::milliseconds kWaitLimit{8000};

    using SharedDetail = std::shared_ptr<const models::ProjectDetail>;
    // The blocking part of one read.
    using ReadOperation = std::function<Result<models::ProjectDetail>()>;
    // Runs a job in the background (the blocking pool in the program). A job that is dropped
    // without running answers its waiters that the read ended without a result.
    using Spawn = std::function<void(std::function<void()>)>;

    // An empty limiter. Copies are handles to the same one.
    ProjectDetailReads();

    // The detail of `project_id` (key exactly as given): from a new read run through `spawn`, or
    // from the read of the project already running. Waits for the read to end, at most
    // `wait_limit`: "项目目录在 {n} 秒内没有读完，请稍后重新检查" then.
    Result<SharedDetail> read(std::string_view project_id, ReadOperation operation, const Spawn& spawn,
                              std::chrono::milliseconds wait_limit = kWaitLimit) const;

    // Projects whose read runs now.
    std::size_t active() const;
    // Requests waiting for the running read of `project_id`.
    std::size_t waiting(std::string_view project_id) const;

    // One request's channel and the limiter's shared map (defined where they are used).
    struct Waiter;
    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace kelvarin::tasks
