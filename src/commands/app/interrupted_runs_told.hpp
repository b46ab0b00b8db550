#pragma once
// What the runs a crash or a power cut stopped left under final names, told at start in their
// stored ends, and the page told that those texts landed. The look runs on a thread of its own,
// within the storage deadline per destination, so a page may have read its lists before it ends:
// without the event it would show those runs without their files until it read them again.

#include "core/encoding/json.hpp"
#include "store/catalogue/db.hpp"
#include "tasks/transfer/transfer_service.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::commands {

// Sent (without a payload) once every interrupted run's text says what it left now.
inline constexpr std::string_view kInterruptedRunsToldEvent = "interrupted://told";

using EmitEvent = std::function<void(std::string_view event, const core::OrderedJson& payload)>;

// Tells the files left by the interrupted card copies the list shows, by the transfers, and by the
// local archive attempts `archives` (those this start marked interrupted), each with those an
// earlier start told of; then emits `kInterruptedRunsToldEvent`.
void tell_files_left_by_interrupted_runs(const store::Db& db, const tasks::transfer::TransferService& transfers,
                                        const std::vector<std::string>& archives, const EmitEvent& emit);

}  // namespace kelvarin::commands
