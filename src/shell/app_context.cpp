/*
 * Builds the application context on a helper thread, which leaves either a context or a failure
 * text in a job on the caller's stack; the caller reads it only after the join.
 */
#include "shell/app_context.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <pthread.h>
#include <string>

namespace kelvarin::shell {

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
constexpr int kAbnormalEndStatus = 101;

struct ContextJob {
    const std::function<AppContext()>* builder;
    std::optional<AppContext> context;
    std::string failure;
};

// An exception leaving a thread's start routine would call std::terminate, so both handlers turn
// it into text for the caller.
void* run_builder(void* data)
{
    auto* job = static_cast<ContextJob*>(data);
    try {
        job->context = (*job->builder)();
    } catch (const std::exception& e) {
        job->failure = e.what();
    } catch (...) {
        job->failure = "unknown failure";
    }
    return nullptr;
}

[[noreturn]] void fail(const std::string& line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    std::exit(kAbnormalEndStatus);
}

}  // namespace

AppContext build_app_context() { return AppContext{build_app_config(), &embedded_assets()}; }

AppContext build_context_on_large_stack(const std::function<AppContext()>& builder)
{
    // The thread writes here, so this frame must outlive it: a failed join exits instead of
    // returning.
    ContextJob job{&builder, std::nullopt, {}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kContextStackBytes);
    pthread_t thread;
    int created = pthread_create(&thread, &attributes, run_builder, &job);
    pthread_attr_destroy(&attributes);
    // pthread functions return the error number instead of setting errno, so strerror takes the
    // result itself.
    if (created != 0)
        fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(created));
    if (int joined = pthread_join(thread, nullptr); joined != 0)
        fail(std::string("failed to wait for the application context: ") + std::strerror(joined));
    // Tests the context, not the text, because what() may be empty.
    if (!job.context)
        fail("the generated application context panicked during creation: " + job.failure);
    return std::move(*job.context);
}

}  // namespace kelvarin::shell
