/*
 * Answers the card scan command: the registered handler passes the page's arguments to the scan,
 * which builds a classifier, reads the card's clips with it and condenses them into a summary that
 * goes back as JSON.
 */
#include "commands/card.hpp"

#include "core/scanner.hpp"

namespace kelvarin::commands {

// The `mediaExtensions` argument: the user's three lists, checked when they are compiled.
template <>
struct ArgumentTraits<core::MediaExtensionMap> {
    static constexpr std::string_view kType = "MediaExtensionMap";
    static Result<core::MediaExtensionMap> read(const core::Json& value, shell::Application&)
    {
        return core::MediaExtensionMap::from_json(value);
    }
};

Result<core::scanner::CardScanResult> scan_card(const std::string& mount_point,
                                                std::optional<std::uint16_t> boundary_minutes,
                                                std::optional<core::MediaExtensionMap> extensions)
{
    // Compiled before the card is read, so lists that fail to compile end the command without a
    // scan.
    auto classifier = TRY(extensions.value_or(core::MediaExtensionMap::defaults()).compile());
    // Only an absent boundary takes the default; an explicit 0 is passed on as 0.
    auto scan = TRY(core::scanner::scan_card_root_with_classifier(
        mount_point, boundary_minutes.value_or(core::scanner::kDefaultShootDayBoundary), classifier));
    auto hint = core::scanner::camera_hint(mount_point, scan.clips);
    return core::scanner::summarize(mount_point, hint, scan.clips);
}

void register_card_commands(CommandRegistry& registry)
{
    registry.implement("scan_card",
                       [](std::string mount_point, std::optional<std::uint16_t> boundary_minutes,
                          std::optional<core::MediaExtensionMap> extensions) -> Result<core::OrderedJson> {
                           // A failed scan returns its error from the handler here, so only a
                           // completed summary is converted.
                           return core::scanner::card_scan_result_to_json(
                               TRY(scan_card(mount_point, boundary_minutes, std::move(extensions))));
                       });
}

}  // namespace kelvarin::commands
