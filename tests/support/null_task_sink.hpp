#pragma once
// A task sink for tests that drive the queue and do not look at what it reports.

#include "tasks/manager.hpp"

namespace kelvarin::testing {

class NullTaskSink final : public tasks::TaskSink {
public:
    void state_changed(const tasks::TaskSnapshot&) override {}
    void progress(const tasks::TaskSnapshot&) override {}
};

}  // namespace kelvarin::testing
