#pragma once
// Seams of the card-copy worker for the tests that drive the real program (test-hooks builds
// only, never in the program a user runs). They are read from the environment at start-up:
//
//   KELVARIN_TEST_JOB_HOLD=<path>  every card copy waits before it starts while <path> exists,
//                                  so a test can keep one running and others queued behind it.
//   KELVARIN_TEST_CRASH_POINT=<phase>:<n>
//                                  the n-th file-system call (of the calls that crash safety rests
//                                  on) after a card copy entered <phase> ("copying", "verifying"
//                                  or "writingMhl") is never made: its thread prints
//                                  "kelvarin-test-point: crash-point <phase> <n>" and waits, and
//                                  every later such call of any thread waits too, so the disk
//                                  stays as it was at that call until the test kills the program
//                                  (a hard stop at a precise point instead of wherever a timer
//                                  lands). The bridge keeps answering meanwhile, so the command
//                                  that started the copy always answers before the kill.
//   KELVARIN_TEST_CRASH_AT_EACH=<folder>[|<folder>…]
//                                  with a crash point: only the calls at or below each folder
//                                  count, each folder on its own. A thread stays at the n-th call
//                                  of its folder; once every folder has reached its n-th call the
//                                  point is announced as above. Destinations written at once by
//                                  threads of their own are stopped each at a chosen step of its
//                                  own, whatever the order between them.
//   KELVARIN_TEST_DISK_FULL=<path>
//                                  every write to a file at or below <path> fails with ENOSPC, as
//                                  on a destination that fills up during the copy.
//   KELVARIN_TEST_CRASH_POINT=count
//                                  prints "crash-point: <phase> <calls>" on standard output when a
//                                  phase ends and "crash-point: end <task id>" once the copy has
//                                  ended, so a test can choose points that a run reaches.

#ifdef KELVARIN_TEST_HOOKS

#include "tasks/manager.hpp"

namespace kelvarin::tasks {

// `runner` with the seams above in force; unchanged when neither variable is set.
JobRunner with_job_test_seams(JobRunner runner);

}  // namespace kelvarin::tasks

#endif
