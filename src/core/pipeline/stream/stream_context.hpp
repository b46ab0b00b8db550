#pragma once
// What the writers of one streamed file share, what each is given, and how their failures are
// judged.

#include "core/fs/anchored_files.hpp"
#include "core/fs/directory_durability.hpp"
#include "core/fs/file_time.hpp"
#include "core/pipeline/destination/destination_anchor.hpp"
#include "core/pipeline/progress.hpp"
#include "core/pipeline/writers/unnamed_partial.hpp"
#include "core/verify/verify_mode.hpp"
#include "result.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::core::pipeline {

// What a publish-intent callback learns of one target before anything is published.
struct PublishIntent {
    std::filesystem::path root;
    std::string relative;          // the final file below the root, "/"-separated
    std::uint64_t size = 0;        // the planned size
    std::uint64_t xxh64 = 0;       // the digest of the bytes read
    std::string source;            // the planned file's source, as the plan names it
};

using PublishIntentCallback = std::function<Result<void>(const std::vector<PublishIntent>&)>;

// One per streamed file. Open (no text): writers may publish. Closed: every writer that asks is
// refused with the text.
struct PublicationGate {
    std::mutex mutex;
    std::optional<std::string> blocked;
};

class WriterCrew;

struct StreamContext {
    std::string scope;
    DirectoryDurabilityCache* durability_cache = nullptr;
    Progress* progress = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    std::atomic<bool>* uncached_unavailable = nullptr;
    const PublishIntentCallback* publish_intent = nullptr;   // optional
    PublicationGate* gate = nullptr;                         // set by the streaming copy
    WriterCrew* crew = nullptr;   // the run's writer threads; without one, each file starts its own
    // Run by the reader once it has handed every chunk on, while the writers publish: reads the
    // beginning of the run's next file. Optional; when it fails, that file is read as usual.
    const std::function<void()>* read_ahead = nullptr;
    std::string source;           // the planned source of the file being streamed
    verify::VerifyMode verify_mode = verify::VerifyMode::None;
    bool source_in_memory = false;   // the card's pages are its medium: none is dropped after reading

    bool cancelled() const { return cancel->load(std::memory_order_relaxed); }
    // Ok, or the gate's text as an error `classify_write_failure` recognises.
    Result<void> allow_publication() const;
};

class RunDestination;

// A partial written in full and left unpublished: the run publishes its staged partials
// together (see batch_publication.hpp). A named one lies in its run's scope directory, the one the
// run holds on its destination for its whole length (RunDestination::scope_directory); an unnamed
// one is held by its descriptor alone, made in the file's own folder.
struct StagedPartial {
    std::string name;           // empty for an unnamed partial
    FileIdentity identity;
    UnnamedPartial unnamed;     // held: the partial has no name
};

// Held for one file's streaming only: the paths it names outlive it (the plan's root, the
// caller's target), so none is copied per file.
struct WriteTarget {
    const std::filesystem::path& root;          // the destination root
    const std::string& relative;                // the final path below the root, "/"-joined (planned or conflict name)
    RunDestination* destination = nullptr;      // the run's hold on the destination (its anchor)
    bool exclusive = false;                     // exclusive create instead of rename
    StagedPartial* staged = nullptr;            // set: write the partial, fill this, publish nothing
};

struct WriteFail {
    std::string message;
    bool fatal = false;      // give the destination up for the rest of the run
    bool conflict = false;   // the final name was created by someone else during the copy
};

// Judges a writer's failure; after publication every failure is fatal for the destination.
WriteFail classify_write_failure(const AppError& error, bool published);

// The gate's refusal: an Io error carrying an errno no file call produces, so that it is told
// apart from every real failure by value.
AppError publication_blocked(std::string text);
bool is_publication_blocked(const AppError& error);

// The source did not deliver the planned number of bytes: "源数据提前中断:…" when it ended early,
// "源文件在读取期间大小发生了变化:…" when it delivered more (it grew while it was read).
AppError source_size_error(std::uint64_t expected, std::uint64_t written);
inline constexpr std::string_view kSourceEndedEarly = "源数据提前中断";
// Whether a writer's failure text is the source ending early: when the read failed too, that is
// only the read's consequence.
bool is_source_ended_early(std::string_view message);
AppError cancelled_error();

}  // namespace kelvarin::core::pipeline
