/*
 * Joins names onto the destination's path below its pinned directory, and hands on the guard's
 * descriptor and check with failures turned into kind Other.
 */
#include "core/pipeline/destination/destination_anchor.hpp"

#include "core/pipeline/descriptor_ops.hpp"
#include "core/pipeline/io_failure.hpp"

namespace kelvarin::core::pipeline {

std::string DestinationAnchor::below_fixed_root(std::string_view below_root) const
{
    const auto& top = relative.native();
    // Without this an empty `relative` would turn "c" into "/c", whose first name is empty; "a/b"
    // and "c" give "a/b/c".
    if (top.empty())
        return std::string(below_root);
    std::string joined;
    joined.reserve(top.size() + 1 + below_root.size());
    joined.append(top).append(1, '/').append(below_root);
    return joined;
}

Result<platform::UniqueFd> DestinationAnchor::root_handle() const
{
    // The caller may close its duplicate while the guard's own descriptor stays open.
    auto duplicate = duplicate_descriptor(guard->fd());
    if (duplicate.is_error())
        return io_failure(CopyIoKind::Other, duplicate.error().message());
    return duplicate;
}

Result<void> DestinationAnchor::revalidate() const
{
    auto checked = guard->revalidate(fixed_root);
    if (checked.is_error())
        return io_failure(CopyIoKind::Other, checked.error().message());
    return {};
}

}  // namespace kelvarin::core::pipeline
