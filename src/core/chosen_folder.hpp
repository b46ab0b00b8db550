#pragma once
// A folder the user chose for the program to work in: picked in a folder dialog, or typed where
// the program has no dialog (it runs without a window). Both roads pass the same check before the
// page may keep the path, so a typed path is never trusted more than a picked one.

#include "result.hpp"

#include <string>
#include <string_view>

namespace kelvarin::core {

// The path when it is well-formed UTF-8, absolute, without "." or ".." segments, and names an
// existing directory that is not itself a symbolic link (the program's no-follow folder rules
// would refuse it later, after the user had moved on). Trailing slashes are dropped. Each
// refusal is a text of a fixed form followed by the path, which the page shows in its language.
Result<std::string> check_chosen_folder(std::string_view path);

}  // namespace kelvarin::core
