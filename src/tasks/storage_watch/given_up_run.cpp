/*
 * Logs that a run already given up has now ended and, in builds with KELVARIN_TEST_HOOKS,
 * announces a test point ending in its id.
 */
#include "tasks/storage_watch/given_up_run.hpp"

#include "core/log.hpp"
#include "core/test_point.hpp"

#include <string>

namespace kelvarin::tasks {

void report_given_up_run_ended(std::string_view what, std::string_view id)
{
    core::log_target("kelvarin_lib::tasks")->info("{} {} 在放弃后才结束；放弃后它要做的改动都已被拒绝", what, id);
#ifdef KELVARIN_TEST_HOOKS
    core::announce_test_point("given-up-run-ended " + std::string(id));
#endif
}

}  // namespace kelvarin::tasks
