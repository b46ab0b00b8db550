/*
 * Runs the card walk on a helper under a storage deadline.
 */
#include "core/media/bounded_card_scan.hpp"

#include "core/deadline_call.hpp"

#include <memory>
#include <optional>

namespace kelvarin::core::scanner {

Result<CardScan> scan_card_bounded(const std::filesystem::path& root, std::uint16_t boundary_minutes,
                                   MediaClassifier classifier)
{
    // Shared with the walk's closure, so the slot outlives this call if the helper does.
    auto walked = std::make_shared<std::optional<Result<CardScan>>>();
    TRY(walk_with_deadline("存储卡", root, kStorageDeadline,
                           [walked, root, boundary_minutes, classifier = std::move(classifier)] {
                               walked->emplace(scan_card_root_with_classifier(root, boundary_minutes, classifier));
                           }));
    // Filled by now, since TRY has returned on a timeout.
    return std::move(**walked);
}

}  // namespace kelvarin::core::scanner
