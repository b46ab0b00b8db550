#pragma once
// A destination of a card copy that stopped being the program's while the copy ran: its disk
// unplugged, its folder deleted, moved away or replaced by another of the same name, being
// deleted (what the run put there disappearing under it), the program's records removed from it,
// or its file system turned read-only. The run gives it up alone and finishes the other; what is
// said here is the reason of that copy's failure (naming its role, disk and what happened) and
// the line's note (what the user can do so that a retry completes it). The same found by the
// checks before a copy starts stops the whole copy, nothing written anywhere, and names it too.

#include "core/device/copy_storage.hpp"
#include "tasks/card_copy/copy_job.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvarin::core {
class OwnedDirectory;
}

namespace kelvarin::tasks {

// The way on for a destination whose disk was unplugged, wherever it was mounted.
inline constexpr std::string_view kUnpluggedDestinationNote = "目标盘已断开，请重新连接后重试";

enum class DestinationLoss {
    Unplugged,
    Removed,
    Replaced,
    ReadOnly,
    RecordsRemoved,
    BeingRemoved,
    FilesGone,
    Unusable
};

// What the run put at a destination and found gone there: nothing; files it copied, missing when
// read back (removed or moved away after their copy, one or many: what else happened is not known);
// or a folder it used, or files with their folder (someone deleting the destination, its media
// first, as `rm -rf` and a file manager's permanent delete go).
enum class Vanished { Nothing, CopiedFiles, Folders };

struct LostDestination {
    DestinationLoss loss;
    std::string reason;   // the failure's text: who, where, what happened
    std::string note;     // the destination line's note: what to do
};

// How far the copy at a destination had come when it was lost, which its reason tells: the copy
// itself, its verification (the MHL list and the report still to write), or its MHL list too.
enum class CopyReached { Copying, Verified, ManifestWritten };

// Destination `index` of `job` as it is now, once it failed a check or a write. `held` is the
// folder the run owns there (null when the run holds none); `error` the failure that found it;
// `vanished`: what the run put there and found gone; `verification_passed`: past the copy, every
// file planned there was verified whole.
LostDestination describe_lost_destination(const CopyJob& job, std::size_t index, const core::OwnedDirectory* held,
                                          const AppError& error, Vanished vanished = Vanished::Nothing,
                                          CopyReached reached = CopyReached::Copying, bool verification_passed = false);

// The same found by the checks before the copy starts: the reason says nothing was copied.
LostDestination describe_destination_lost_before_copy(const CopyJob& job, std::size_t index,
                                                      const core::OwnedDirectory* held, const AppError& error);

// The disk a destination lies on, as a sentence names it: "磁盘“<name>”", or by its mount point
// where it has no name (an unlabelled system disk), or "磁盘" alone where neither is known.
std::string disk_in_sentence(const DestSpec& destination);

// The refusal of work on a folder that lies on a disk that takes no writes, naming the folder's role
// ("项目目录", "归档目标" …) and its disk.
AppError read_only_folder_refusal(const DestSpec& folder, std::string_view role);

// The same for a card copy's destination, by its role (`work`: the project folder, else the second
// backup).
AppError read_only_destination_refusal(const DestSpec& destination, bool work);

// Whether the disk of `destination` takes writes, asked of the disk itself (its folder's, or for a
// folder not made yet the one it will be made in): one that takes none is refused by the
// destination's role (`work`: the project folder) and its disk. The plan, the start and the check
// before a retry ask this one question.
Result<void> check_destination_takes_writes(const DestSpec& destination, bool work);

// Every destination of `job` can take files without replacing any, and has room for those still to
// be written there; one that refuses them as read-only, or is too full, is named by its role and
// disk, as the plan names it.
Result<void> check_destinations_take_files(const CopyJob& job);

// The refusal of a card copy's destination found refusing writes by the storage checks: by its
// role and disk (`read_only_destination_refusal`).
core::device::ReadOnlyDestinationRefusal read_only_refusal_of(const std::vector<DestSpec>& destinations);

// The copy refused a write at destination `index` as read-only.
bool copy_refused_as_read_only(const core::pipeline::CopyOutcome& outcome, std::size_t index);

// The file system of the folder at `path` takes no writes any more (mounted read-only, turned
// read-only by the kernel after write errors, or a FUSE disk refusing every change as read-only:
// the last two a mount's flags do not show).
bool destination_turned_read_only(const std::filesystem::path& path);

// The same asked within the storage deadline, for a run's own thread: a disk that does not answer
// is told so instead of holding the run.
Result<bool> turned_read_only_within_deadline(const std::filesystem::path& path);

}  // namespace kelvarin::tasks
