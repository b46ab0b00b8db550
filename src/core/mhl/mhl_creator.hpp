#pragma once
// Who wrote a Media Hash List and when. The two times keep the UTC offset they were taken in,
// because the list shows local wall-clock time and the NAS archive stores the creator inside
// its plan to render the same list again later.

#include "core/encoding/json.hpp"
#include "core/encoding/time_text.hpp"
#include "result.hpp"

#include <string>

namespace kelvarin::core::mhl {

inline constexpr std::string_view kMhlToolName = "凯林 Kelvarin " KELVARIN_VERSION;

// An instant and the UTC offset (seconds east) it is shown in.
struct OffsetTime {
    SystemTime instant;
    long offset_seconds = 0;

    // The instant in the machine's local time zone at that moment.
    static OffsetTime local(SystemTime instant);
    // "%Y-%m-%dT%H:%M:%S%:z": to the second, in its own offset.
    std::string list_text() const;
    // "%Y-%m-%d_%H%M%S" in its own offset, for file names.
    std::string file_name_text() const;
    // RFC 3339 with the offset; fractions appear when present.
    std::string rfc3339() const;
    static Result<OffsetTime> parse_rfc3339(std::string_view text);
};

struct MhlCreator {
    std::string tool;
    OffsetTime started_at;
    OffsetTime finished_at;
    // Who made the list where: every reader of a list shows them.
    std::string username;
    std::string hostname;

    // The tool text of this build, the two times (the caller passes local times), the login name
    // and the host name.
    static MhlCreator create(OffsetTime started_at, OffsetTime finished_at);

    // {"tool","startedAt","finishedAt","username","hostname"} in that order; a name is left out
    // when empty.
    OrderedJson to_json() const;
    // That object (the last two keys may be missing: plans of earlier builds, read as empty) or the
    // array [tool, startedAt, finishedAt].
    static Result<MhlCreator> from_json(const Json& value);
};

}  // namespace kelvarin::core::mhl
