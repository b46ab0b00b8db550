#pragma once
// The human-readable report of one card copy, as plain text and as a one-line HTML page: which
// card, which project, how much, how long, how each destination fared, what failed.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kelvarin::core::report {

struct DestSummary {
    std::string path;
    std::string verification;                                   // the verification's one-line summary
    std::vector<std::pair<std::string, std::string>> failures;  // (path, reason)
    std::uint64_t copied = 0;
    std::uint64_t skipped = 0;
    std::uint64_t conflict_named = 0;
    // What the copy did there besides copying that the reader must know of (a damaged copy it moved
    // aside under another name, which is kept), one sentence each.
    std::vector<std::string> notes;
};

// How the copy ended. The reports are the run's last writing before the card is ejected, so
// they can say it instead of leaving the reader to look it up.
enum class CopyEnd {
    Verified,     // nothing failed and every destination passed its verification
    Unverified,   // nothing failed, and no verification was asked for
    Failed,       // a file, a verification, a manifest or a destination check failed
    Cancelled,    // nothing failed, and the user cancelled the verification before it was done
};

struct ReportInput {
    std::string project;
    std::string card;
    std::string camera;
    std::string started;    // local, "%Y-%m-%d %H:%M:%S"
    std::string finished;
    std::string verify_mode;   // "不校验", "快速校验" or "完整校验"
    std::vector<DestSummary> destinations;
    std::uint64_t duration = 0;
    std::uint64_t file_count = 0;
    std::uint64_t total_bytes = 0;
    std::uint64_t video = 0, photo = 0, audio = 0, other = 0;
    CopyEnd end = CopyEnd::Failed;

    // "—" for no time, else the bytes per second as a size followed by "/s".
    std::string avg_speed() const;
};

std::string duration_text(std::uint64_t seconds);
std::string card_report_text(const ReportInput& input);
std::string card_report_html(const ReportInput& input);

// The card label as it may stand in a report file name: control and reserved characters become
// "_", white space is trimmed at both ends, "CARD" when nothing is left.
std::string report_label(std::string_view card_label);

}  // namespace kelvarin::core::report
