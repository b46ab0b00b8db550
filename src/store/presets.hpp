#pragma once
// The one list of routing presets in memory (the three built-ins first, then the user's), and
// its mirror presets.json in the catalogue directory.
//
// The file is never the authority over the built-ins: every load takes them from the program and
// rewrites the file when it differs from the resulting list. A file that cannot be read or parsed
// is left exactly as it is and the load fails, so a damaged file is never replaced by defaults.

#include "core/guarded.hpp"
#include "models/preset.hpp"
#include "result.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace kelvarin::store {

inline constexpr std::string_view kPresetsFileName = "presets.json";

class PresetStore {
public:
    static constexpr std::string_view kManagedName = "PresetStore";

    using List = std::vector<models::Preset>;
    using Lock = core::Guarded<List>::Lock;

    // Loads `directory`/presets.json: the built-ins, then every saved preset that is not (and
    // does not claim to be) built-in, in file order. Writes the file when it was missing or
    // differs from that list.
    static Result<std::unique_ptr<PresetStore>> load(const std::filesystem::path& directory);

    PresetStore(const PresetStore&) = delete;
    PresetStore& operator=(const PresetStore&) = delete;

    // The list for as long as the lock lives, or "内部状态错误" when a former holder died while
    // holding it. Changing commands hold it across their write of the file, so writes never
    // overlap and the list in memory changes only after a write succeeded.
    Result<Lock> lock();

    // Writes `list` as the whole content of presets.json (pretty JSON, atomically replacing the
    // previous file). Does not change the list in memory: callers swap it in on success.
    Result<void> persist(const List& list) const;

    // A copy of the first preset with this id, or none.
    Result<std::optional<models::Preset>> get(std::string_view id);

    const std::filesystem::path& path() const { return path_; }

private:
    PresetStore(std::filesystem::path path, List presets);

    std::filesystem::path path_;
    core::Guarded<List> presets_;
};

}  // namespace kelvarin::store
