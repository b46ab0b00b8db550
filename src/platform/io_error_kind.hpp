#pragma once
// The kind of an I/O failure, for callers that must branch on it (an existing target, a volume
// that cannot do something). Errors from the operating system keep their errno; failures the
// file layer describes itself (with its own text) carry a representative errno of their kind,
// so both read the same way through `io_kind`.

#include "error.hpp"

#include <cerrno>
#include <string>

namespace kelvarin::platform {

enum class IoKind { NotFound, AlreadyExists, Unsupported, InvalidInput, InvalidData, Interrupted, TimedOut, Other };

constexpr int errno_for(IoKind kind)
{
    switch (kind) {
    case IoKind::NotFound: return ENOENT;
    case IoKind::AlreadyExists: return EEXIST;
    case IoKind::Unsupported: return ENOTSUP;
    case IoKind::InvalidInput: return EINVAL;
    case IoKind::InvalidData: return EBADMSG;
    case IoKind::Interrupted: return EINTR;
    case IoKind::TimedOut: return ETIMEDOUT;
    case IoKind::Other: return 0;
    }
    return 0;
}

// An Io error of `kind` whose display text is `text`.
inline AppError io_error(IoKind kind, std::string text) { return AppError::io(errno_for(kind), std::move(text)); }

// The kind of an Io error; every other error is Other.
inline IoKind io_kind(const AppError& error)
{
    if (error.kind() != ErrorKind::Io)
        return IoKind::Other;
    switch (error.os_error()) {
    case ENOENT: return IoKind::NotFound;
    case EEXIST: return IoKind::AlreadyExists;
    case ENOTSUP: return IoKind::Unsupported;
    case EINVAL: return IoKind::InvalidInput;
    case EBADMSG: return IoKind::InvalidData;
    case EINTR: return IoKind::Interrupted;
    case ETIMEDOUT: return IoKind::TimedOut;
    default: return IoKind::Other;
    }
}

}  // namespace kelvarin::platform
