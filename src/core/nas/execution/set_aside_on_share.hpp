#pragma once
// A NAS run meeting, before it writes a planned file, a copy of that file its own full re-hash
// proved wrong (share_proofs.hpp): the shared rule of core/disproved, on a share's terms. A NAS
// archive publishes every file in place under its own name and takes one already there only when its
// bytes are the plan's (or a proven start of them), so a proven copy left there would stop every
// resume. Still exactly the bytes read back, it is the run's own damaged write: it is renamed in its
// folder to "<stem>_verify-failed-<n>[.<ext>]", never replacing anything and never deleted, the
// name noted before the rename and once it is made, and the run then writes the planned file
// under its own name and verifies it. Anything else stays where it is and is named with the way on.
//
// On a share: smbnetfs cannot rename without replacing (RENAME_NOREPLACE answers EINVAL) and, for a
// plain rename onto a name that exists, deletes that file first; it also refuses to rename a file
// the program holds open (EBUSY). So the file is hashed and closed, its name looked at again, a
// candidate name is taken only while nothing stands there and no planned file or name of the
// archive root's own could take it, and a plain rename is made only where the no-replace one is
// unsupported, right after the name is seen free in this attempt's own root. Identity follows the
// root's rule (descriptors.hpp): size and modification time, and device and inode where the client
// keeps them; a rename moves a file's change time on most servers, so that is not compared.

#include "core/disproved/disproved_copy.hpp"
#include "core/nas/archive_root/network_archive.hpp"
#include "core/nas/execution/publication.hpp"
#include "core/nas/execution/share_proofs.hpp"
#include "result.hpp"

#include <string>
#include <unordered_set>

namespace kelvarin::core::nas {

// What the run found and did at `copy`'s place beneath the archive root. `planned` holds the plan's
// paths lower-cased (a set-aside never takes a name a planned file would). An error is the share's
// (or a cancel): the run ends as for any such failure, and the proof stays for the next one.
Result<disproved::DisprovedMet> meet_on_share(const NetworkArchive& archive, const disproved::DisprovedCopy& copy,
                                              const std::unordered_set<std::string>& planned, ShareProofs& proofs,
                                              const PublishContext& context);

// The failure of a run that keeps the file at a proof's place (`met.kept()`, or moved while it
// changed): both files named, the one on the share and the project's, with the way on.
std::string kept_on_share_text(const disproved::DisprovedMet& met);

}  // namespace kelvarin::core::nas
