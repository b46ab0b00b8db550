#pragma once
// Reading a small extended attribute whose size is judged before its value is read, so a
// value someone blew up cannot make the reader allocate for it.

#include "result.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvarin::core {

struct BoundedXattr {
    enum class State { Absent, TooLarge, Present } state = State::Absent;
    std::string value;   // only for Present
};

// The attribute `name` ("com.kelvarin.…", stored under the "user." prefix) of `fd`. A value of
// `limit` bytes or more reads as TooLarge and is never answered; nothing is allocated beyond the
// bound (a small bound is read in one call into a buffer of its size). Failed calls are Io errors.
Result<BoundedXattr> read_bounded_xattr(int fd, std::string_view name, std::size_t limit);

}  // namespace kelvarin::core
