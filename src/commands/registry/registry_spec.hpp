#pragma once
// The shape of one IPC command as the page sees it, and of one answer.

#include "core/encoding/json.hpp"
#include "core/encoding/piecewise_json.hpp"
#include "error.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::commands {

enum class ExecutionMode {
    Sync,            // on the main thread, serialised with window events and other sync commands
    Async,           // on the async pool
    AsyncBlocking,   // on the async pool, its work on the blocking pool
};

// How a command answers when its blocking work ends abnormally (an exception escaped it).
enum class AbnormalEnd {
    Prefixed,        // `Other` with the command's prefix template filled with the failure text
    FailureText,     // `Other` with the failure text alone
    Internal,        // the internal-state error; the failure text is only logged
};

struct ArgumentSpec {
    std::string_view key;
    std::string_view type;           // "text", "boolean", "u16", "i32", "text list", "channel", or a record
    bool optional = false;           // missing and null both mean "not given"
};

inline constexpr std::string_view kApplicationHandle = "application handle";

struct CommandSpec {
    std::string_view name;
    std::vector<ArgumentSpec> arguments;
    std::vector<std::string_view> state;    // injected values in order: managed type names or kApplicationHandle
    ExecutionMode mode;
    AbnormalEnd abnormal_end = AbnormalEnd::Internal;
    std::string_view abnormal_prefix = {};  // "…异常结束：{}" for AbnormalEnd::Prefixed
};

// Every command of the program, in registration order.
const std::vector<CommandSpec>& command_table();

// Whether a blocking command's work runs on the volume lane, apart from the threads the
// catalogue's pages and lists need.
bool runs_on_volume_lane(std::string_view command);

// A successful answer whose compact JSON text is written as the connection takes it, in pieces,
// never held whole: the preview of every file of a large transfer is tens of megabytes of text.
struct PiecewiseText {
    std::size_t length = 0;   // of the whole text, in bytes
    // Hands the text to `out` in order; false when `out` refused a piece.
    std::function<bool(const core::TextPieces& out)> write;
};

// One call's answer: the result, or the value the call is rejected with (an AppError object,
// the update commands' own error object, or a plain text of the dispatch layer).
struct CommandAnswer {
    bool ok = true;
    core::OrderedJson value;
    // A successful answer written as it is sent (`value` is then null): a large answer takes many
    // times its text's size as a JSON value.
    std::optional<PiecewiseText> pieces;

    static CommandAnswer success(core::OrderedJson value) { return {true, std::move(value), std::nullopt}; }
    static CommandAnswer success_in_pieces(PiecewiseText text) { return {true, nullptr, std::move(text)}; }
    static CommandAnswer failure(const AppError& error) { return {false, error.to_wire(), std::nullopt}; }
    static CommandAnswer failure(core::OrderedJson value) { return {false, std::move(value), std::nullopt}; }
    static CommandAnswer rejection(std::string text) { return {false, core::OrderedJson(std::move(text)), std::nullopt}; }
};

// The whole compact JSON text of an answer, for a reader that takes it at once (the bridge sends
// an answer in pieces as they are written).
inline std::string sent_text(CommandAnswer&& answer)
{
    if (!answer.pieces)
        return core::to_compact_json(answer.value);
    std::string text;
    text.reserve(answer.pieces->length);
    answer.pieces->write([&text](std::string_view piece) {
        text += piece;
        return true;
    });
    return text;
}

}  // namespace kelvarin::commands
