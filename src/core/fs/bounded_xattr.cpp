#include "core/fs/bounded_xattr.hpp"

#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>

namespace kelvarin::core {

using platform::sys;

namespace {

// Bounds up to this size are read in one call with a buffer of the whole bound.
constexpr std::size_t kOneCallLimit = 4096;

}  // namespace

Result<BoundedXattr> read_bounded_xattr(int fd, std::string_view name, std::size_t limit)
{
    auto full_name = platform::xattr_name(name);
    // A small value (a claim token, a marker) is read in one call into a buffer of its bound; only
    // a larger bound asks for the size first, so nothing is allocated before the size is known.
    if (limit <= kOneCallLimit) {
        std::string value(limit, '\0');
        for (;;) {
            ssize_t got = sys().fgetxattr(fd, full_name.c_str(), value.data(), value.size());
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == ENODATA)
                    return BoundedXattr{};
                if (errno == ERANGE)   // larger than the whole buffer, so at least `limit`
                    return BoundedXattr{BoundedXattr::State::TooLarge, {}};
                return AppError::io(errno);
            }
            if (static_cast<std::size_t>(got) >= limit)
                return BoundedXattr{BoundedXattr::State::TooLarge, {}};
            value.resize(static_cast<std::size_t>(got));
            return BoundedXattr{BoundedXattr::State::Present, std::move(value)};
        }
    }
    for (;;) {
        ssize_t size = sys().fgetxattr(fd, full_name.c_str(), nullptr, 0);
        if (size < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ENODATA)
                return BoundedXattr{};
            return AppError::io(errno);
        }
        if (static_cast<std::size_t>(size) >= limit)
            return BoundedXattr{BoundedXattr::State::TooLarge, {}};
        std::string value(static_cast<std::size_t>(size), '\0');
        ssize_t got = sys().fgetxattr(fd, full_name.c_str(), value.data(), value.size());
        if (got < 0) {
            if (errno == EINTR || errno == ERANGE)
                continue;   // changed between the two calls: judge its new size
            if (errno == ENODATA)
                return BoundedXattr{};
            return AppError::io(errno);
        }
        value.resize(static_cast<std::size_t>(got));
        return BoundedXattr{BoundedXattr::State::Present, std::move(value)};
    }
}

}  // namespace kelvarin::core
