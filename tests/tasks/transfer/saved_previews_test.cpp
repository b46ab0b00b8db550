// The previews kept for a start: a page's plan form keeps only its latest and none once closed, the
// rest to a bound, and a preview let go is freed at once.

#include "tasks/transfer/saved_previews.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelvarin::tasks::transfer {
namespace {

struct Save {
    std::string preview;   // "": the form `composer` closes
    std::optional<PreviewComposer> composer;
};
// The page closes a form that has asked up to `composer`'s revision.
Save closes(const PreviewComposer& composer) { return {"", composer}; }
struct PreviewCase {
    std::string_view name;
    std::vector<Save> saves;
    std::vector<std::string> kept;   // sorted
};

const PreviewComposer kFormA1{"form-a", 1};
const PreviewComposer kFormA2{"form-a", 2};
const PreviewComposer kFormB1{"form-b", 1};

const PreviewCase kPreviewCases[] = {
    {"planned twice, started never: the first is let go", {{"a1", kFormA1}, {"a2", kFormA2}}, {"a2"}},
    {"answered out of order: the later request's stays", {{"a2", kFormA2}, {"a1", kFormA1}}, {"a2"}},
    {"each form keeps its own latest", {{"a1", kFormA1}, {"b1", kFormB1}, {"a2", kFormA2}}, {"a2", "b1"}},
    {"without a form, the newest up to the bound",
     {{"p1", {}}, {"p2", {}}, {"p3", {}}, {"p4", {}}, {"p5", {}}, {"p6", {}}, {"p7", {}}, {"p8", {}}, {"p9", {}},
      {"pa", {}}},
     {"p3", "p4", "p5", "p6", "p7", "p8", "p9", "pa"}},
    {"a form's latest counts toward the bound too",
     {{"a1", kFormA1}, {"p1", {}}, {"p2", {}}, {"p3", {}}, {"p4", {}}, {"p5", {}}, {"p6", {}}, {"p7", {}}, {"p8", {}}},
     {"p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8"}},
    {"a closed form lets go of its preview", {{"a1", kFormA1}, closes(kFormA1)}, {}},
    {"closing one form keeps the others'", {{"a1", kFormA1}, {"b1", kFormB1}, closes(kFormA1)}, {"b1"}},
    {"a plan of a closed form that answers late is not kept", {closes(kFormA2), {"a1", kFormA1}, {"a2", kFormA2}}, {}},
    {"a form shown again under its id plans on", {{"a1", kFormA1}, closes(kFormA1), {"a2", kFormA2}}, {"a2"}},
};

TEST(SavedPreviews, KeepEachFormsLatestAndTheRestToABoundFreeingWhatTheyLetGo)
{
    static_assert(SavedPreviews::kKept == 8, "the cases above are written for a bound of 8");
    for (const auto& c : kPreviewCases) {
        SCOPED_TRACE(c.name);
        SavedPreviews previews;
        std::map<std::string, std::weak_ptr<core::transfer::TransferPlan>> plans;
        for (const auto& save : c.saves) {
            if (save.preview.empty()) {
                previews.drop(*save.composer);
                continue;
            }
            auto plan = std::make_shared<core::transfer::TransferPlan>();
            plan->preview.preview_id = save.preview;
            plans[save.preview] = plan;
            previews.save(std::move(plan), save.composer);
        }
        EXPECT_EQ(previews.size(), c.kept.size());
        std::vector<std::string> held;
        for (const auto& [id, plan] : plans)
            if (!plan.expired())
                held.push_back(id);
        // Nothing else holds a plan: one let go is freed, not kept anywhere.
        EXPECT_EQ(held, c.kept);
        for (const auto& id : c.kept)
            EXPECT_NE(previews.take(id), nullptr) << id;
        EXPECT_EQ(previews.size(), 0u);
    }
}

}  // namespace
}  // namespace kelvarin::tasks::transfer
