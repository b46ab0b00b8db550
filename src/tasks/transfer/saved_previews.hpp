#pragma once
// The previews the plan commands saved and no start has taken yet. The page plans again at every
// change of a request, and each of its plan forms (a composer) starts only the preview of the last
// request it planned: a preview its composer has planned past can never be started, and goes as
// soon as the newer one is saved. A composer the page closes says so, and its previews go then,
// with any it asked for before that answers later. The rest (those of a caller that names no
// composer, of a page that went away without a word) are kept to a bound: past it the oldest goes,
// and a start of it is refused as a used or expired preview, like a start of any preview no longer
// kept.

#include "core/transfer/transfer_plan.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::tasks::transfer {

// Which plan form of the page asked for a preview (an id it keeps for its life, unique among every
// page's forms), and the revision of the request it planned, higher for a later one.
struct PreviewComposer {
    std::string id;
    std::int64_t revision = 0;
    bool operator==(const PreviewComposer&) const = default;
};

class SavedPreviews {
public:
    // Unstarted previews kept at most: a page holds one per composer open (the file copy page, an
    // import dialog) and a caller may plan a few before it starts them, but a large plan is
    // megabytes (about 2 MiB for 20,000 files).
    static constexpr std::size_t kKept = 8;

    // Keeps `plan` under its preview id, unless its composer has a later revision kept (which is
    // what the composer shows); drops the composer's earlier ones, then the oldest past the bound.
    void save(std::shared_ptr<core::transfer::TransferPlan> plan, std::optional<PreviewComposer> composer);
    // Takes the preview out; none when it is not kept.
    std::shared_ptr<core::transfer::TransferPlan> take(std::string_view preview_id);
    void forget(std::string_view preview_id);
    // The composer closed: lets go of what it planned up to `closed.revision`, and keeps none of
    // those revisions that is saved later (its plan was still answering). A later revision of the
    // same composer is kept again: a form the page shows anew under the same id plans on.
    void drop(const PreviewComposer& closed);
    std::size_t size() const { return kept_.size(); }

private:
    struct Kept {
        std::shared_ptr<core::transfer::TransferPlan> plan;
        std::optional<PreviewComposer> composer;
        std::uint64_t saved = 0;   // the order of saves, for the bound
    };
    // Closures remembered for the plans still answering: a plan answers within its own call, so
    // the newest few are enough, and the page's every mount of a form adds one.
    static constexpr std::size_t kClosuresKept = 64;
    bool closed_at_or_after(const PreviewComposer& composer) const;

    std::map<std::string, Kept, std::less<>> kept_;
    std::deque<PreviewComposer> closed_;
    std::uint64_t saves_ = 0;
};

}  // namespace kelvarin::tasks::transfer
