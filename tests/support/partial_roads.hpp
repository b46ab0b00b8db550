#pragma once
// The two roads a copy's partial takes on a local disk: made unnamed in the file's final folder
// and linked into place, or named in the run's scope folder and renamed into place, which is all a
// FAT, exFAT or network destination allows. A test that follows one road's steps chooses it; a
// table over both proves a rule holds whichever road a destination takes.

#include "support/environment_override.hpp"
#include "support/syscall_faults.hpp"

#include <optional>
#include <string_view>

namespace kelvarin::testing {

enum class Road { Unnamed, Named };
inline constexpr Road kRoads[] = {Road::Unnamed, Road::Named};

inline const char* road_name(Road road)
{
    return road == Road::Unnamed ? "unnamed partials linked into place" : "named partials renamed into place";
}

// While it lives, the copies this process makes take `road` (the named one through the
// test-hooks switch; the unnamed one is a local disk's own).
class TakenRoad {
public:
    explicit TakenRoad(Road road)
    {
        if (road == Road::Named)
            named_.emplace("KELVARIN_TEST_NAMED_PARTIALS", "1");
    }

private:
    std::optional<EnvironmentOverride> named_;
};

// The call that gives a partial its final name on `road`.
inline Sys publication_call(Road road) { return road == Road::Unnamed ? Sys::linkat : Sys::renameat2; }

// Whether `call` (of `publication_call(road)`) publishes a partial: a rename from a "*.kvpart", or
// a link through the partial's descriptor.
inline bool publishes_partial(Road road, const SysCall& call)
{
    if (!call.name)
        return false;
    const std::string_view from(call.name);
    return road == Road::Unnamed ? from.starts_with("/proc/self/fd/") : from.ends_with(".kvpart");
}

}  // namespace kelvarin::testing
