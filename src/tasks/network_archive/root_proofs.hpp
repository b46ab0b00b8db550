#pragma once
// A NAS run's side of the proofs that a copy is wrong (core/disproved), kept in the catalogue with
// the attempt's archive root on the share (the root as `network_archive_tasks.target_path` holds
// it) and the project's file. Every run of the attempt (a resume, a "重新校验") reads them before it
// writes; the execution meets each one before its file (core/nas/execution/set_aside_on_share.hpp),
// notes the set-asides here as they are made and keeps what its full re-hash proves wrong; the run's
// end names every file set aside, whatever the end, and a verified end forgets the proofs it settled.

#include "core/disproved/disproved_copy.hpp"
#include "core/nas/execution/share_proofs.hpp"
#include "core/nas/records/network_plan.hpp"
#include "store/catalogue/db.hpp"
#include "store/disproved_copies/disproved_copies.hpp"

#include <string>
#include <vector>

namespace kelvarin::tasks::network_archive {

class RootProofs final : public core::nas::ShareProofs {
public:
    // The proofs of the plan's project at the plan's archive root, each with its planned file. The
    // catalogue is locked only inside each call, never across a call on the share. `plan` must
    // outlive the proofs.
    static Result<RootProofs> read(store::Db db, const core::nas::NetworkPlan& plan);

    const std::vector<core::disproved::DisprovedCopy>& held() const override { return held_; }
    Result<void> keep(std::string_view relative_path, std::uint64_t found) override;
    Result<void> note(const core::disproved::DisprovedCopy& copy, const core::disproved::SetAsideNote& note) override;
    Result<void> forget(const core::disproved::DisprovedCopy& copy) override;
    void met(const core::disproved::DisprovedMet& met) override;

    // The files set aside that the run moved or found moved, each as a sentence of the run's end;
    // `rewritten` once the run verified every planned file under its own name.
    std::vector<std::string> set_aside(bool rewritten) const;
    // This run moved a file of the archive from under its name.
    bool moved_any() const;
    // The places a verified end settles: every planned file holds the plan's bytes under its own
    // name, verified, so no proof of the attempt names anything any more.
    std::vector<store::DisprovedPlace> places() const;

private:
    RootProofs(store::Db db, const core::nas::NetworkPlan& plan, std::vector<core::disproved::DisprovedCopy> held);

    store::Db db_;
    const core::nas::NetworkPlan* plan_;
    std::string root_;
    std::vector<core::disproved::DisprovedCopy> held_;
    std::vector<core::disproved::DisprovedMet> met_;
};

}  // namespace kelvarin::tasks::network_archive
