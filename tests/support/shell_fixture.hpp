#pragma once
// A running shell without a bridge: the application of this build over a temporary data
// directory, with its main loop turning on a thread of its own, so tests can dispatch commands
// and watch where they run.

#include "shell/app_context.hpp"
#include "shell/application.hpp"
#include "shell/main_loop.hpp"
#include "support/test_support.hpp"

#include <future>
#include <memory>
#include <thread>

namespace kelvarin::testing {

class RunningShell {
public:
    RunningShell()
        : app_(std::make_unique<shell::Application>(shell::build_app_context(), dir_ / "data", loop_))
    {
        loop_thread_ = std::thread([this] { loop_.run(); });
    }
    ~RunningShell()
    {
        app_.reset();
        loop_.quit(0);
        loop_thread_.join();
    }

    shell::Application& app() { return *app_; }
    shell::MainLoop& loop() { return loop_; }
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
    shell::MainLoop loop_;
    std::unique_ptr<shell::Application> app_;
    std::thread loop_thread_;
};

}  // namespace kelvarin::testing
