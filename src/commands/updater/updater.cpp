/*
 * Asks the update sources for a newer release, remembers it in the shared `PendingUpdate` slot,
 * and later downloads and installs that same release. `check_for_update` fills or clears the slot;
 * `install_update` needs it filled, takes the install lease, lets `prepare_update` fetch the
 * package, then replaces the executable and asks for a restart. What they need from the
 * application comes in through `UpdaterEnvironment`. Failures shrink to an `UpdateCommandError`
 * code for the page, while the texts of source, download and install errors go to the log.
 */
#include "commands/updater/updater.hpp"

#include "core/log.hpp"
#include "core/update/update_transport.hpp"
#include "shell/application.hpp"
#include "shell/channel.hpp"
#include "shell/updater/executable_install.hpp"

#include <limits>
#include <set>

// The manifest addresses are build settings.
#ifndef KELVARIN_UPDATE_GLOBAL_URL
#define KELVARIN_UPDATE_GLOBAL_URL "https://github.com/kelvarin/kelvarin/releases/latest/download/latest.json"
#endif
#ifndef KELVARIN_UPDATE_CHINA_URL
#define KELVARIN_UPDATE_CHINA_URL ""
#endif

namespace kelvarin::commands {

namespace {

constexpr auto kManifestRequestTimeout = std::chrono::seconds(5);

std::shared_ptr<spdlog::logger> log() { return core::log_target("kelvarin_lib::commands::updater"); }

std::string trimmed(std::string_view text)
{
    constexpr std::string_view kSpace = " \t\r\n\f\v";
    // For " a b\n" the first kept index is 1 and the last is 3, so 3 - 1 + 1 = 3 characters
    // remain: "a b". Once a non-blank character is found here, the backward search below must find
    // one too.
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

// A facility error's readable text.
std::string text_of(const AppError& error) { return error.kind() == ErrorKind::Other ? error.details() : error.message(); }

std::string_view phase_name(UpdateInstallPhase phase)
{
    switch (phase) {
    case UpdateInstallPhase::Downloading: return "downloading";
    case UpdateInstallPhase::Retrying: return "retrying";
    case UpdateInstallPhase::Verifying: return "verifying";
    case UpdateInstallPhase::Installing: return "installing";
    }
    // Reached just by a value outside the enum; the switch has no default, so a compiler can warn
    // when a new phase lacks a name.
    return "downloading";
}

// Returns a copy, so the slot's lock is released before the long download starts. A check that
// replaces or clears the slot meanwhile does not change the update being installed.
Result<std::optional<PendingUpdate::Entry>> copy_pending(PendingUpdate& pending)
{
    auto slot = TRY(pending.slot.lock());
    return *slot;
}

}  // namespace

std::string_view update_source_kind_name(UpdateSourceKind kind) { return kind == UpdateSourceKind::China ? "china" : "global"; }

std::string_view update_source_kind_log_name(UpdateSourceKind kind)
{
    return kind == UpdateSourceKind::China ? "China" : "Global";
}

UpdateSourceCandidates compiled_update_sources(std::string_view public_key)
{
    // A blank key leaves both candidates unset; `build_sources` then returns an empty list and the
    // check answers `configured` = false.
    if (trimmed(public_key).empty())
        return {};
    return {KELVARIN_UPDATE_CHINA_URL, KELVARIN_UPDATE_GLOBAL_URL};
}

Result<std::vector<UpdateSourceConfig>> build_sources(const UpdateSourceCandidates& candidates)
{
    std::vector<UpdateSourceConfig> sources;
    std::set<std::string> seen;
    // The order of this array is the order in which sources are asked, so the mirror comes before
    // the global address.
    const std::pair<const std::optional<std::string>*, UpdateSourceKind> ordered[] = {
        {&candidates.china, UpdateSourceKind::China},
        {&candidates.global, UpdateSourceKind::Global},
    };
    for (const auto& [address, kind] : ordered) {
        if (!*address || trimmed(**address).empty())
            continue;
        // Decides what a bad address costs: the mirror is dropped and the loop goes on, while a
        // bad global address fails the whole list, even if the mirror was usable.
        const bool optional = kind == UpdateSourceKind::China;
        auto parsed = core::parse_url(trimmed(**address));
        if (parsed.is_error()) {
            if (!optional)
                return parsed.release_error();
            log()->warn("忽略格式无效的可选国内更新地址");
            continue;
        }
        if (parsed->scheme != "https") {
            if (!optional)
                return AppError::other("the update address does not use HTTPS");
            log()->warn("忽略未使用 HTTPS 的可选国内更新地址");
            continue;
        }
        // Compares the parsed text, so two spellings that parse to the same address count once.
        // The first one stays: if both candidates match, the single entry is of kind China and an
        // install has no other kind to fall back to.
        if (!seen.insert(parsed->text).second)
            continue;
        sources.push_back({parsed->text, kind});
    }
    return sources;
}

std::string_view update_error_code(UpdateCommandError error)
{
    switch (error) {
    case UpdateCommandError::InvalidConfig: return "invalidConfig";
    case UpdateCommandError::Unreachable: return "unreachable";
    case UpdateCommandError::Busy: return "busy";
    case UpdateCommandError::NoPending: return "noPending";
    case UpdateCommandError::VersionMismatch: return "versionMismatch";
    case UpdateCommandError::DownloadFailed: return "downloadFailed";
    case UpdateCommandError::InstallFailed: return "installFailed";
    case UpdateCommandError::Internal: return "internal";
    }
    return "internal";
}

core::OrderedJson update_error_to_json(UpdateCommandError error)
{
    core::OrderedJson json = core::OrderedJson::object();
    json["code"] = update_error_code(error);
    return json;
}

Result<void> clear_pending(PendingUpdate& pending)
{
    auto slot = TRY(pending.slot.lock());
    slot->reset();
    return {};
}

core::OrderedJson update_check_response_to_json(const UpdateCheckResponse& response)
{
    // A missing value is written as null instead of being left out, so the page finds the same
    // five keys in each answer.
    auto optional_text = [](const std::optional<std::string>& text) -> core::OrderedJson {
        return text ? core::OrderedJson(*text) : core::OrderedJson(nullptr);
    };
    core::OrderedJson json = core::OrderedJson::object();
    json["configured"] = response.configured;
    json["available"] = response.available;
    json["version"] = optional_text(response.version);
    json["body"] = optional_text(response.body);
    json["source"] = response.source ? core::OrderedJson(update_source_kind_name(*response.source))
                                     : core::OrderedJson(nullptr);
    return json;
}

#ifdef KELVARIN_TEST_HOOKS
namespace {

// Test seam for suites that drive the real program through an update: the key, the sources and
// a CA to trust come from the environment in place of the build's.
void apply_test_overrides(UpdaterEnvironment& env)
{
    // A variable that is set but empty still counts as set and overrides the build's value.
    auto set = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    if (auto key = set("KELVARIN_TEST_UPDATER_PUBKEY"))
        env.updater.public_key_base64 = *key;
    // The global variable switches both addresses together. The mirror variable is not read
    // without it, and when the mirror variable is unset the build's mirror is removed as well.
    if (auto global = set("KELVARIN_TEST_UPDATE_GLOBAL_URL"))
        env.candidates = {set("KELVARIN_TEST_UPDATE_CHINA_URL"), global};
    if (auto ca_file = set("KELVARIN_TEST_UPDATE_CA_FILE"))
        env.updater.client.ca_file = *ca_file;
}

}  // namespace
#endif

UpdaterEnvironment updater_environment(shell::Application& app)
{
    UpdaterEnvironment env;
    env.candidates = compiled_update_sources(app.config().updater_public_key);
    env.updater.public_key_base64 = app.config().updater_public_key;
    env.updater.current_version = app.config().version;
    env.updater.download_directory = app.data_directory();
    env.executable = [] { return shell::running_executable(); };
    // Holds a reference to the application, so the environment must not outlive it. The commands
    // build a fresh one for each call.
    env.restart = [&app](const std::filesystem::path& executable) { app.request_restart(executable); };
    env.program_answers = [](const std::filesystem::path& executable) {
        return shell::ensure_program_answers(executable);
    };
    // The managers of long work are reached through the close guard, where each registers when
    // it is built; one that never registered is idle.
    auto manager = [&app](std::string_view name) {
        // Returns a question to ask later, not today's answer, so `install_update` can ask again
        // after the download. The captured view is sound because the names passed below are string
        // literals.
        return [&app, name] { return app.close_guard().has_active(name); };
    };
    env.network_archives_active = manager("NetworkArchiveManager");
    env.tasks_active = manager("TaskManager");
    env.archives_active = manager("ArchiveManager");
#ifdef KELVARIN_TEST_HOOKS
    // Runs last, so that the test values replace those set from the build above.
    apply_test_overrides(env);
#endif
    return env;
}

Result<std::optional<shell::UpdateDescription>> check_source(const UpdaterEnvironment& env,
                                                            const UpdateSourceConfig& source)
{
    // The updater gets this one address, which lets the callers tie an answer or a failure to the
    // kind of source that gave it.
    auto updater =
        TRY(shell::Updater::build(env.updater, {source.url}, kManifestRequestTimeout, &core::configure_update_client));
    return updater.check();
}

std::variant<UpdateCheckResponse, UpdateCommandError> check_for_update(const UpdaterEnvironment& env,
                                                                      PendingUpdate& pending)
{
    // An invalid configuration returns before the slot is touched, so an update found earlier
    // stays pending.
    auto sources = build_sources(env.candidates);
    if (sources.is_error())
        return UpdateCommandError::InvalidConfig;
    if (sources->empty()) {
        // With no sources, an update found earlier must not remain installable. The default
        // response below then reports an unconfigured updater.
        if (clear_pending(pending).is_error())
            return UpdateCommandError::Internal;
        return UpdateCheckResponse{};
    }

    std::uint8_t failures = 0;
    bool reachable = false;
    for (const auto& source : *sources) {
        auto answer = check_source(env, source);
        if (answer.is_error()) {
            log()->warn("更新源 {} 检查失败:{}", update_source_kind_log_name(source.kind), text_of(answer.error()));
            if (failures < std::numeric_limits<std::uint8_t>::max())
                ++failures;
            continue;
        }
        if (!*answer) {
            // A source without an update does not end the search. If the mirror has nothing new
            // and the global source offers a release, the global one is returned.
            reachable = true;
            continue;
        }
        auto& update = **answer;
        // Copies the version and notes first, because `update` is moved into the slot below.
        UpdateCheckResponse response{true, true, update.version, update.notes, source.kind};
        auto slot = pending.slot.lock();
        if (slot.is_error())
            return UpdateCommandError::Internal;
        **slot = PendingUpdate::Entry{std::move(update), source.kind};
        return response;
    }

    // Reached when no source offered an update, including when all of them failed, so a failed
    // check also forgets an update found earlier.
    if (clear_pending(pending).is_error())
        return UpdateCommandError::Internal;
    // One answering source is enough: if the mirror fails and the global source has nothing new,
    // the answer is "no update", not `Unreachable`.
    if (reachable)
        return UpdateCheckResponse{true, false, {}, {}, {}};
    log()->warn("全部 {} 个更新源均不可用", failures);
    return UpdateCommandError::Unreachable;
}

void send_install_event(const InstallEventSink& sink, UpdateInstallPhase phase, std::uint64_t downloaded_bytes,
                        std::optional<std::uint64_t> total_bytes, UpdateSourceKind kind)
{
    // An empty sink is allowed and means nobody is watching the progress.
    if (!sink)
        return;
    core::OrderedJson event = core::OrderedJson::object();
    event["phase"] = phase_name(phase);
    event["downloadedBytes"] = downloaded_bytes;
    event["totalBytes"] = total_bytes ? core::OrderedJson(*total_bytes) : core::OrderedJson(nullptr);
    event["source"] = update_source_kind_name(kind);
    try {
        sink(event);
    } catch (const std::exception&) {
        // Progress is a courtesy to the page; a page that went away does not stop the install.
    }
}

Result<shell::DownloadedPackage> download_update(const UpdaterEnvironment& env, const shell::UpdateDescription& update,
                                                 const InstallEventSink& sink, UpdateSourceKind kind)
{
    send_install_event(sink, UpdateInstallPhase::Downloading, 0, std::nullopt, kind);
    // Built without manifest addresses, since this updater downloads a release already described
    // by `update` and does not check for one.
    auto updater = TRY(shell::Updater::build(env.updater, {}, kManifestRequestTimeout, &core::configure_update_client));
    std::uint64_t received = 0;
    auto on_chunk = [&](std::size_t bytes, std::optional<std::uint64_t> content_length) {
        // Adds without wrapping: with `received` 10 below the maximum and a chunk of 20 bytes, the
        // count stops at the maximum instead of starting again near zero.
        received = bytes > std::numeric_limits<std::uint64_t>::max() - received ? std::numeric_limits<std::uint64_t>::max()
                                                                               : received + bytes;
        send_install_event(sink, UpdateInstallPhase::Downloading, received, content_length, kind);
    };
    // Like `on_chunk`, this refers to locals of this method, so neither callback may be kept
    // beyond the `download` call. It reports the bytes counted so far.
    auto on_body_end = [&] { send_install_event(sink, UpdateInstallPhase::Verifying, received, std::nullopt, kind); };
    return updater.download(update, on_chunk, on_body_end);
}

namespace {

struct PreparedPackage {
    shell::DownloadedPackage package;   // verified
    UpdateSourceKind kind;              // the kind of source it came from
};

// Finds the confirmed pending update and downloads it, from its own source first and then from
// the sources of the other kind.
std::variant<PreparedPackage, UpdateCommandError> prepare_update(const UpdaterEnvironment& env, PendingUpdate& pending,
                                                                 std::string_view expected_version,
                                                                 const InstallEventSink& sink)
{
    // An error here means the slot could not be locked, which is different from an empty slot,
    // answered as `NoPending` below.
    auto entry = copy_pending(pending);
    if (entry.is_error())
        return UpdateCommandError::Internal;
    if (!*entry)
        return UpdateCommandError::NoPending;
    const auto& [update, kind] = **entry;
    // Checked before any download, so a page showing an outdated version cannot start the install
    // of a release the user did not confirm.
    if (update.version != expected_version)
        return UpdateCommandError::VersionMismatch;

    auto package = download_update(env, update, sink, kind);
    if (!package.is_error())
        return PreparedPackage{package.release_value(), kind};
    const auto first_error = text_of(package.error());
    log()->warn("更新包从 {} 下载失败:{}", update_source_kind_log_name(kind), first_error);

    // Built again from the candidates, because the pending entry records the kind of its source
    // but not the list of alternatives.
    auto sources = build_sources(env.candidates);
    if (sources.is_error())
        return UpdateCommandError::InvalidConfig;
    std::optional<std::string> fallback_error;
    std::optional<PreparedPackage> prepared;
    for (const auto& source : *sources) {
        // The kind that just failed is not tried a second time. As each kind has at most one
        // address, at most one source is left.
        if (source.kind == kind)
            continue;
        // Tells the page that the count starts over at zero and which source is asked now, before
        // the manifest request that may take a while.
        send_install_event(sink, UpdateInstallPhase::Retrying, 0, std::nullopt, source.kind);
        auto offered = check_source(env, source);
        if (offered.is_error()) {
            fallback_error = text_of(offered.error());
            continue;
        }
        if (!*offered) {
            fallback_error = "备用源没有这个更新版本";
            continue;
        }
        // The user confirmed one release; another source's different one is not it.
        if ((*offered)->version != update.version)
            return UpdateCommandError::VersionMismatch;
        // Uses the description this source just gave, not the pending one, which came from the
        // source that failed. Their versions are equal at this point.
        auto fallback_package = download_update(env, **offered, sink, source.kind);
        if (fallback_package.is_error()) {
            fallback_error = text_of(fallback_package.error());
            continue;
        }
        prepared.emplace(PreparedPackage{fallback_package.release_value(), source.kind});
        break;
    }
    if (fallback_error)
        log()->warn("备用更新源下载失败:{}", *fallback_error);
    // Also reached when there was no other kind of source to try; then `fallback_error` is unset
    // and just the first download's error is logged.
    if (!prepared) {
        log()->warn("更新包下载失败，首个错误:{}", first_error);
        return UpdateCommandError::DownloadFailed;
    }
    return std::move(*prepared);
}

Result<std::filesystem::path> install_package(const UpdaterEnvironment& env, std::string_view package)
{
    if (!env.executable)
        return AppError::other("the program's executable is unknown");
    // Both functions are tested before anything is written, so a missing trial leaves the current
    // program in place instead of replacing it with one that was not tried.
    if (!env.program_answers)
        return AppError::other("the new program cannot be tried");
    auto executable = TRY(env.executable());
    TRY(shell::install_executable(executable, package, env.program_answers));
    // The path goes back to `install_update`, which hands it to `restart`.
    return executable;
}

}  // namespace

std::optional<UpdateCommandError> install_update(const UpdaterEnvironment& env, PendingUpdate& pending,
                                                 const tasks::UpdateInstallGate& gate,
                                                 std::string_view expected_version, const InstallEventSink& sink)
{
    // The gate is given all three managers and decides from them whether an install may begin.
    const std::function<bool()> managers[] = {env.network_archives_active, env.tasks_active, env.archives_active};
    auto begun = tasks::begin_install(gate, managers);
    // Busy is the one refusal the page can tell apart; any other becomes `Internal`.
    if (auto* refusal = std::get_if<tasks::BeginInstallRefusal>(&begun))
        return *refusal == tasks::BeginInstallRefusal::Busy ? UpdateCommandError::Busy : UpdateCommandError::Internal;
    // Every failure below drops the lease on its way out, so new work can start again at once.
    auto lease = std::get<tasks::UpdateInstallLease>(std::move(begun));

    auto prepared = prepare_update(env, pending, expected_version, sink);
    if (auto* error = std::get_if<UpdateCommandError>(&prepared))
        return *error;
    // Refers into `prepared`, which must therefore live until the installation below has read the
    // package bytes.
    const auto& package = std::get<PreparedPackage>(prepared);

    // The managers may have taken up work of their own while the package downloaded; nothing is
    // installed under running work.
    if ((env.tasks_active && env.tasks_active()) || (env.archives_active && env.archives_active()))
        return UpdateCommandError::Busy;

    // Sent as both the downloaded and the total count, so the page sees a complete download during
    // the install. The kind is that of the source that delivered the package, which after a
    // fallback is not the pending entry's.
    const auto size = static_cast<std::uint64_t>(package.package.bytes().size());
    send_install_event(sink, UpdateInstallPhase::Installing, size, size, package.kind);
    auto installed = install_package(env, package.package.bytes());
    if (installed.is_error()) {
        log()->error("安装更新失败:{}", text_of(installed.error()));
        return UpdateCommandError::InstallFailed;
    }
    // Must come before the return, which would otherwise release the lease and let new work start
    // in a program about to be replaced. It follows the install check, so a failed install still
    // gives the lease back.
    lease.hold_until_exit();
    if (env.restart)
        env.restart(*installed);
    return std::nullopt;
}

void register_updater_commands(CommandRegistry& registry)
{
    registry.implement("check_for_update", [](shell::Application& app, State<PendingUpdate> pending) {
        // The environment is a temporary that lives until the call ends, long enough because the
        // check runs to completion here.
        auto answer = check_for_update(updater_environment(app), *pending);
        if (auto* error = std::get_if<UpdateCommandError>(&answer))
            return CommandAnswer::failure(update_error_to_json(*error));
        return CommandAnswer::success(update_check_response_to_json(std::get<UpdateCheckResponse>(answer)));
    });
    registry.implement("install_update", [](shell::Application& app, State<PendingUpdate> pending,
                                            State<tasks::UpdateInstallGate> gate, std::string expected_version,
                                            shell::Channel on_event) {
        // Captures the channel by reference, which holds because `install_update` finishes before
        // this handler returns. A standard exception thrown while sending is swallowed in
        // `send_install_event`.
        auto sink = [&on_event](const core::OrderedJson& event) { on_event.send(event); };
        auto failure = install_update(updater_environment(app), *pending, *gate, expected_version, sink);
        if (failure)
            return CommandAnswer::failure(update_error_to_json(*failure));
        // The program is restarting; the page may or may not still receive this.
        return CommandAnswer::success(nullptr);
    });
}

}  // namespace kelvarin::commands
