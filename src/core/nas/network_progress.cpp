/*
 * Turns a phase into its fixed text; the switch has no default, so compilers can warn of an
 * unhandled phase, and a value outside the enum gives "planning".
 */
#include "core/nas/network_progress.hpp"

namespace kelvarin::core::nas {

std::string_view phase_name(NetworkPhase phase)
{
    switch (phase) {
    case NetworkPhase::Planning: return "planning";
    case NetworkPhase::CheckingSource: return "checkingSource";
    case NetworkPhase::Copying: return "copying";
    case NetworkPhase::Verifying: return "verifying";
    case NetworkPhase::WritingMhl: return "writingMhl";
    case NetworkPhase::Committing: return "committing";
    }
    return "planning";
}

}  // namespace kelvarin::core::nas
