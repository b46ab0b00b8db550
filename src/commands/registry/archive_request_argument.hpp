#pragma once
// The `req` argument of the archive starts (local and NAS): an `ArchiveRequest`, refused before
// the command body runs when it does not read.

#include "commands/registry/registry_binding.hpp"
#include "models/archive_task.hpp"

namespace kelvarin::commands {

template <>
struct ArgumentTraits<models::ArchiveRequest> {
    static constexpr std::string_view kType = "ArchiveRequest";
    static Result<models::ArchiveRequest> read(const core::Json& value, shell::Application&)
    {
        return models::read_archive_request(value);
    }
};

}  // namespace kelvarin::commands
