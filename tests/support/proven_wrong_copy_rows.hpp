#pragma once
// The rows every road that writes a file again after the program's own verification proved a copy
// wrong is tried over (a card copy's retry, resume and new start; a file copy's and an asset
// import's retry; a local archive's retry and a new archive into the same folder): where the
// verification found the difference, and what happens before the next run writes there. Each road
// keeps its own way of making the failed run and of running the next; the rows and what they
// expect are shared:
//
// - the copy changed on its disk, nothing more: the next run sets the program's own wrong copy aside
//   as "<stem>_verify-failed-<n>[.<ext>]", writes the source's bytes under the file's own name,
//   verifies them and ends done, naming the file set aside wherever the user reads the result;
// - the copy changed once more: it is not provably the program's write and stays; the run fails
//   naming both files, says nothing is verified and commits nothing, and so does every run after it
//   until the user has moved the file away;
// - the next run killed once it has set the copy aside: a later run ends done and still names it;
// - the copy's folder refusing every change: nothing can be moved or written, and the run fails
//   naming the file kept and the way on; once the folder takes changes again, the next run ends done;
// - the source read back other bytes than the copy read (a road that reads its source again): two
//   reads of one file disagree, which the program cannot settle, and the run fails naming both.

#include <filesystem>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>

namespace kelvarin::testing {

// Where the verification found the difference.
enum class WrongAt {
    Copy,     // the copy's bytes changed after it was published and before it was read back
    Source,   // the source, read again, gave other bytes than the copy had read
};

// What happens between the failed run and the next run that writes there.
enum class ThenComes {
    Nothing,
    ChangedAgain,            // the wrong copy changes once more
    KilledAndRunAgain,       // the next run is killed after it set the copy aside; another one follows
    FolderRefusingChanges,   // the copy's folder takes no change (moved, written, renamed into)
};

struct ProvenWrongRow {
    WrongAt at;
    ThenComes then;
};

// The rows of a road that verifies its copies against what it read; a road that reads its source
// again adds kSourceReadTwiceRow.
inline constexpr ProvenWrongRow kCopyWrongRows[] = {
    {WrongAt::Copy, ThenComes::Nothing},
    {WrongAt::Copy, ThenComes::ChangedAgain},
    {WrongAt::Copy, ThenComes::KilledAndRunAgain},
    {WrongAt::Copy, ThenComes::FolderRefusingChanges},
};
inline constexpr ProvenWrongRow kSourceReadTwiceRow = {WrongAt::Source, ThenComes::Nothing};

// "copy wrong, changed again" and the like, for a test's trace and name.
std::string describe(const ProvenWrongRow& row);
// The same as a test name's part ("CopyWrongChangedAgain").
std::string name_of(const ProvenWrongRow& row);
// How a test's parameter prints.
void PrintTo(const ProvenWrongRow& row, std::ostream* out);

// The name the program sets its `n`-th wrong copy of `file` aside under, in the same folder:
// "A005.MOV" -> "A005_verify-failed-1.MOV".
std::filesystem::path set_aside_name(const std::filesystem::path& file, int n = 1);
// The name a copy takes beside a file it may not replace: "A005.MOV" -> "A005_conflict-1.MOV".
std::filesystem::path conflict_name(const std::filesystem::path& file, int n = 1);

// Writes each of `names` below `folder` (folders made as needed) with about 50 KiB of bytes drawn from
// `seed`: files a road's failing run copies, one of which the row then changes.
void write_random_files(const std::filesystem::path& folder, std::initializer_list<std::string_view> names,
                        unsigned seed);

// Changes one byte in the middle of `file`, keeping its size and modification time, as a bad
// cable, disk or reader does; answers its bytes now.
std::string change_one_byte(const std::filesystem::path& file, char with);

}  // namespace kelvarin::testing
