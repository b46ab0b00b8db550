#pragma once
// The one list of routing presets in memory (the three built-ins first, then the user's), and
// its mirror presets.json in the catalogue directory.
//
// The file is never the authority over the built-ins: every load takes them from the program and
// rewrites the file when it differs from the resulting list. A regular file that cannot be read
// or parsed is never overwritten: it is put aside under a dated name beside it, and the program
// starts with the built-ins and says where the user's file was kept. Anything else at the path
// (a folder, a link) stops the load, since moving it could not be undone as simply.
//
// Every limit of the reader holds for the writer too: a list whose file would be refused at the
// next start is refused when it is saved, and a preset's folder tree has a bounded size.

#include "core/guarded.hpp"
#include "models/preset.hpp"
#include "result.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::store {

inline constexpr std::string_view kPresetsFileName = "presets.json";

// Far above any real list (a preset is a few kilobytes) while keeping a stray huge file from
// being read into memory at start-up. Reads and writes both hold to it.
inline constexpr std::size_t kMaxPresetsFileBytes = 32 * 1024 * 1024;
// A folder tree deeper or larger than this is no routing preset: a project created from it would
// be unusable. The depth also keeps the file well inside the JSON reader's nesting limit.
inline constexpr std::size_t kMaxPresetTreeDepth = 32;
inline constexpr std::size_t kMaxPresetTreeNodes = 4096;

// Refuses a preset whose folder tree exceeds the depth or size above.
Result<void> check_preset_tree_size(const models::Preset& preset);

class PresetStore {
public:
    static constexpr std::string_view kManagedName = "PresetStore";

    using List = std::vector<models::Preset>;
    using Lock = core::Guarded<List>::Lock;

    // Whether the load may write the file back when it was missing or differs from the list.
    // `Never` is for a directory this program only borrows (the earlier build's, whose presets
    // the migration has still to compare and bring over): a file the program rewrote there would
    // no longer be the user's earlier one, and the migration would report a conflict the user
    // never made.
    enum class WriteBack : std::uint8_t { WhenChanged, Never };

    // Loads `directory`/presets.json: the built-ins, then every saved preset that is not (and
    // does not claim to be) built-in, in file order. Writes the file when it was missing or
    // differs from that list, unless told `Never`.
    static Result<std::unique_ptr<PresetStore>> load(const std::filesystem::path& directory,
                                                     WriteBack write_back = WriteBack::WhenChanged);

    PresetStore(const PresetStore&) = delete;
    PresetStore& operator=(const PresetStore&) = delete;

    // The list for as long as the lock lives, or "内部状态错误" when a former holder died while
    // holding it. Changing commands hold it across their write of the file, so writes never
    // overlap and the list in memory changes only after a write succeeded.
    Result<Lock> lock();

    // Writes `list` as the whole content of presets.json (pretty JSON, atomically replacing the
    // previous file). Does not change the list in memory: callers swap it in on success. A store
    // loaded with `WriteBack::Never` refuses: its directory is only borrowed until the migration.
    Result<void> persist(const List& list) const;

    // A copy of the first preset with this id, or none.
    Result<std::optional<models::Preset>> get(std::string_view id);

    const std::filesystem::path& path() const { return path_; }
    // An unreadable presets.json the load put aside: where it is now, and why it was unusable.
    struct SetAside {
        std::filesystem::path file;
        std::string reason;
    };
    const std::optional<SetAside>& set_aside() const { return set_aside_; }

private:
    PresetStore(std::filesystem::path path, List presets);

    std::filesystem::path path_;
    std::optional<SetAside> set_aside_;
    bool borrowed_ = false;
    core::Guarded<List> presets_;
};

}  // namespace kelvarin::store
