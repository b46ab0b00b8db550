#pragma once
// The update commands. `check_for_update` asks the update sources, in order, whether a newer
// release exists and keeps the first one found as the pending update; `install_update`
// installs that pending update once the user has confirmed its version: it takes the install
// lease of the update gate, downloads and verifies the package (falling back to the other kind
// of source when the first download fails), installs it and restarts the program.
//
// Both commands answer failures as {"code": …} alone; the page has its own text for each code.
// The sources are built into the program; a build without an update public key has none, and
// the commands then answer as an updater that is not configured.

#include "commands/registry/registry.hpp"
#include "core/encoding/json.hpp"
#include "core/guarded.hpp"
#include "result.hpp"
#include "shell/updater/executable_install.hpp"
#include "shell/updater/updater.hpp"
#include "tasks/update_gate.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvarin::commands {

enum class UpdateSourceKind { China, Global };

// "china" / "global", as the page sees them.
std::string_view update_source_kind_name(UpdateSourceKind kind);
// "China" / "Global", as log lines write them.
std::string_view update_source_kind_log_name(UpdateSourceKind kind);

struct UpdateSourceConfig {
    std::string url;   // a parsed HTTPS address of a release manifest
    UpdateSourceKind kind;
};

// The manifest addresses a build may carry: an optional mirror asked first, then the global one.
struct UpdateSourceCandidates {
    std::optional<std::string> china;
    std::optional<std::string> global;
};

// The addresses built into this program, or none when the build has no public key to verify
// packages with (without one, no update could ever be installed).
UpdateSourceCandidates compiled_update_sources(std::string_view public_key);

// The usable sources, in order: blank addresses are skipped, an unusable mirror address is
// ignored with a warning, an unusable global address fails, and an address already listed is
// not listed again.
Result<std::vector<UpdateSourceConfig>> build_sources(const UpdateSourceCandidates& candidates);

enum class UpdateCommandError {
    InvalidConfig,
    Unreachable,
    Busy,
    NoPending,
    VersionMismatch,
    DownloadFailed,
    InstallFailed,
    Internal,
};

std::string_view update_error_code(UpdateCommandError error);
core::OrderedJson update_error_to_json(UpdateCommandError error);   // {"code": …}

// The update the last successful check found, with the kind of source that announced it.
class PendingUpdate {
public:
    static constexpr std::string_view kManagedName = "PendingUpdate";
    struct Entry {
        shell::UpdateDescription update;
        UpdateSourceKind kind;
    };
    core::Guarded<std::optional<Entry>> slot;
};

// Empties the slot; fails only when its lock is poisoned.
Result<void> clear_pending(PendingUpdate& pending);

struct UpdateCheckResponse {
    bool configured = false;
    bool available = false;
    std::optional<std::string> version;
    std::optional<std::string> body;
    std::optional<UpdateSourceKind> source;
};

core::OrderedJson update_check_response_to_json(const UpdateCheckResponse& response);

// Everything the update commands reach outside themselves. The commands build it from the
// application; tests build their own.
struct UpdaterEnvironment {
    UpdateSourceCandidates candidates;
    shell::UpdaterSettings updater;
    // Where an install puts the new program, and how the program then starts it.
    std::function<Result<std::filesystem::path>()> executable;
    std::function<void(const std::filesystem::path&)> restart;
    // Whether the new program, written beside the old one, starts and answers; only then does
    // it take the old one's place.
    shell::ProgramTrial program_answers;
    // `has_active` of the work managers; an empty function is a manager that is not there.
    std::function<bool()> network_archives_active;
    std::function<bool()> tasks_active;
    std::function<bool()> archives_active;
};

UpdaterEnvironment updater_environment(shell::Application& app);

// Asks one source for an update (5-second request limit): the update, none, or the failure.
Result<std::optional<shell::UpdateDescription>> check_source(const UpdaterEnvironment& env,
                                                            const UpdateSourceConfig& source);

std::variant<UpdateCheckResponse, UpdateCommandError> check_for_update(const UpdaterEnvironment& env,
                                                                      PendingUpdate& pending);

enum class UpdateInstallPhase { Downloading, Retrying, Verifying, Installing };

// Where install progress goes (the page's channel).
using InstallEventSink = std::function<void(const core::OrderedJson& event)>;

// Sends {"phase", "downloadedBytes", "totalBytes", "source"}; a sink that fails is ignored.
void send_install_event(const InstallEventSink& sink, UpdateInstallPhase phase, std::uint64_t downloaded_bytes,
                        std::optional<std::uint64_t> total_bytes, UpdateSourceKind kind);

// One download of `update` from a source of `kind`, with its progress events; answers the
// verified package.
Result<shell::DownloadedPackage> download_update(const UpdaterEnvironment& env, const shell::UpdateDescription& update,
                                                 const InstallEventSink& sink, UpdateSourceKind kind);

// Installs the pending update when its version is `expected_version`. Answers the failure, or
// none once the new program is installed and the restart has been asked for (the install lease
// then stays held until the process is gone).
std::optional<UpdateCommandError> install_update(const UpdaterEnvironment& env, PendingUpdate& pending,
                                                 const tasks::UpdateInstallGate& gate,
                                                 std::string_view expected_version, const InstallEventSink& sink);

void register_updater_commands(CommandRegistry& registry);

}  // namespace kelvarin::commands
