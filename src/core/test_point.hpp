#pragma once
// Named points where a test of the running program can hold it (test-hooks builds only; in every
// other build `test_point` is empty and compiles to nothing).
//
//   KELVARIN_TEST_POINT=<name>[:<n>]  the n-th time (default the first) the program passes the
//                                     point <name>, the thread passing it prints
//                                     "kelvarin-test-point: <name> <n>" on standard output and
//                                     stays there until the process ends.
//
// The test reads that line and then kills the program: a hard stop at the point the test chose,
// never wherever a timer or a polled count happens to land. Only the thread at the point waits,
// so the command that started the work still answers and the test can wait for both. Several
// points may be named, separated by commas ("batch-published:1,archive-progress-stored:1"), each
// counted on its own; one point may be named for several passes ("copy-run-starting:1,
// copy-run-starting:2": a run, and the retry after it).
//
//   KELVARIN_TEST_POINT_RELEASE=<path>
//                                     the thread at the point waits only while <path> exists and
//                                     then goes on, so a test can change the disk under a running
//                                     copy at that point and see how the run ends. A file that
//                                     names points ("<name> <n>", one a line) holds only those: a
//                                     test lets one held thread go on and keeps the next. Any other
//                                     content holds every point.
//
// Points:
//   "copy-run-starting"  a copy run (card copy, transfer, archive) is about to pin its destinations
//   "copy-run-destinations-found" that run looked up each destination by its path, not yet pinned
//   "batch-announced"    a copy's batch of files is durable and announced, none of them published yet
//   "file-renamed"       a copy's batch gave one more file its final name, by its rename or link (its
//                        folder not yet flushed)
//   "file-renamed@<k>"   the same, counted for the copy's destination k (from 0) alone: the thread
//                        held is that destination's, whatever the others do meanwhile
//   "batch-published"    a copy's batch of files is durable under its final names
//   "file-verified"      a verification pass read one more file back and compared it
//   "disproved-copy-set-aside" a copy run moved a copy an earlier verification proved wrong aside and
//                        noted it as made, before it copies anything (a NAS run: before it writes
//                        that file)
//   "exclusive-file-made" on a volume that cannot rename without replacing, a copy made a file
//                        under its final name (beside its record), not yet marked: its first step
//   "exclusive-file-begun" on a volume that cannot rename without replacing, a copy made a file
//                        under its final name, marked as being written, before its first byte
//   "exclusive-file-written" the same file holds its every byte, before its commit (its time, its
//                        flush, its mark changed to complete and then taken away, its record removed)
//   "creation-tree-built" a project creation built its folder tree in the staging directory
//   "transfer-folder-made" a transfer made a destination folder under its staging name, not yet marked
//                        (on a volume that cannot rename without replacing: under its own name, not
//                        yet saved as claimed)
//   "transfer-folder-marked" a transfer marked that folder as its own, not yet renamed into place
//   "owner-marker-written" an ownership marker is written and flushed under its temporary name
//   "catalogue-copy-writing" the migration is writing its copy of the earlier catalogue (passed
//                        every thousand steps of the copy)
//   "transfer-folders-claimed" a transfer saved a batch of folders, in place and still marked, as claimed
//   "archive-progress-stored" a running local archive stored how far it has got, which is what the
//                        attempt shows after a hard stop
//   "nas-file-verified"  a NAS run read one more file back from the share and found it as planned
//   "nas-proof-kept"     a NAS run read a complete file back from the share, found other bytes than
//                        the plan's and kept that proof, before its run fails and its end is stored
//   "nas-preparation-file" a NAS preparation is about to check its folders and hash one more file
//   "nas-preparation-reserved" a NAS preparation stored its plan and is about to anchor it on the share
//   "card-copy-work-returned", "transfer-work-returned", "archive-work-returned"
//                        a card copy's job, a transfer's run or a failed or cancelled local archive's
//                        worker has returned and its end is not yet stored: a quit asked now waits
//                        for that end
//   "card-copy-let-go", "transfer-let-go", "archive-let-go"
//                        a card copy, a transfer or a local archive stored how it ended and let go of
//                        its project, and has not yet shown that end
//   "nas-end-stored"     a NAS run stored how it ended and let go of its project; its thread has not
//                        yet let go of the attempt
//   "recovery-inspection-leased" the check of what a stopped card copy left holds its project, before
//                        it looks at the destinations: another check of that project is refused
//
// Announced only (the thread goes on): "storage-answers-again <mount>" once the last call stuck on a
// mount past its caller's deadline has returned, so calls on it are asked again from then on;
// "task-ends-awaited" once a quit met only tasks storing their ends and waits for them;
// "nas-earlier-run-awaited" once a NAS resume met the thread of the attempt's run before, its end
// stored, and waits for it to let go of the attempt;
// "give-up-watch-ended <id>" once the watch a cancel started over the run of task `id` has ended,
// having seen that run end or given it up; "interrupted-runs-told" once the start has stored, in
// the end of each card copy, transfer and local archive a kill left interrupted, the files it left
// under final names.

#include <cstddef>
#include <string_view>

namespace kelvarin::core {

#ifdef KELVARIN_TEST_HOOKS
void test_point(std::string_view name);
// Passes the point "<name>@<which>", for a point that several threads pass for their own
// destination (or other numbered part): a test names the one it holds.
void test_point(std::string_view name, std::size_t which);
// Prints "kelvarin-test-point: <what>" on standard output, for a test that waits for it.
void announce_test_point(std::string_view what);
// Keeps the calling thread here until the process ends.
[[noreturn]] void wait_until_killed();
// Announces `what`, then waits until the process ends.
[[noreturn]] void hold_for_test(std::string_view what);
#else
inline void test_point(std::string_view) {}
inline void test_point(std::string_view, std::size_t) {}
#endif

}  // namespace kelvarin::core
