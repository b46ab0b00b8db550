#pragma once
// A copy the program published and its own verification then proved wrong, as every road that
// writes files hands it to a copy run (a card copy, a file copy, an import, a local or NAS
// archive). The proof belongs to the place, not to the command that found it: it is kept with the
// source and the destination file until what it names is gone or the file's own name holds the
// source's bytes again, verified, so that every run that writes there again meets it first (see
// set_aside.hpp and disproved_verdicts.hpp).

#include "result.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::core::disproved {

// What the verification proved.
enum class Finding : std::uint8_t {
    // The copy read back whole hashed to other bytes than the source's (a cable, disk or reader that
    // changed them after they were written): `found` is the digest read back, `source` the source's.
    ReadBack,
    // The source gave two different reads: the copy holds the first (`source`, read while it was
    // copied), a second read of the source gave `found`. Which one is right cannot be told.
    SourceReadTwice,
};

// "readBack" or "sourceReadTwice": the text the catalogue keeps.
std::string_view finding_text(Finding finding);
std::optional<Finding> parse_finding(std::string_view text);

// A proof as a copy run is handed it: a place at one of its destinations, and the planned file
// whose copy was proven wrong there.
struct DisprovedCopy {
    std::size_t destination = 0;   // by its index in the plan's destinations
    std::string rel_path;          // the copy's path below that root, "/"-separated
    std::size_t file = 0;          // the planned file, by its index in the plan's list
    Finding finding = Finding::ReadBack;
    std::uint64_t source = 0;
    std::uint64_t found = 0;
    // Where an earlier run moved the copy (`set_aside_made`), or was about to move it when it
    // stopped (the name is noted before the rename, so that a stop right after it still finds it).
    std::optional<std::string> set_aside_as{};
    bool set_aside_made = false;
    // The root as the proof's record names it, which the record is noted and forgotten by: the
    // disk may be mounted at another folder now than when the proof was kept.
    std::string recorded_root{};

    bool operator==(const DisprovedCopy&) const = default;
};

// A set-aside as the run notes it: the name the copy is about to take (`made` false), the name it
// took (`made` true), or none (the rename noted did not happen).
struct SetAsideNote {
    std::optional<std::string> as;
    bool made = false;
};

// Where a run keeps, durably, what it does with a proven copy as it does it: a kill right after a
// set-aside must still let the next run name the file set aside. A failure to note it keeps the
// copy where it is.
using DisprovedJournal = std::function<Result<void>(const DisprovedCopy&, const SetAsideNote&)>;

// What a run found, and did, at a proof's place before it copied anything.
struct DisprovedMet {
    enum class Found : std::uint8_t {
        Gone,             // nothing of the proven copy stands any more (set aside since, by anyone)
        HoldsSource,      // the source's bytes stand under the name (put right since)
        SetAside,         // still exactly the bytes proven wrong: moved aside now, to `set_aside_as`
        SetAsideBefore,   // an earlier run moved it to `set_aside_as`, where it still stands
        ChangedAgain,     // other bytes than those proven: not provably the program's own write, kept
        TwoReads,         // the source's first read, of two that differ: kept
        NotMoved,         // it could not be read or moved (`error`): kept
        ChangedAsMoved,   // moved to `set_aside_as`, but changed or swapped as it went: not proven
    };

    DisprovedCopy copy;
    Found found = Found::Gone;
    std::optional<std::string> set_aside_as{};
    std::string error;

    // A file other than the source's stands under the place's name, kept there.
    bool kept() const
    {
        return found == Found::ChangedAgain || found == Found::TwoReads || found == Found::NotMoved;
    }
};

}  // namespace kelvarin::core::disproved
