#pragma once
// Who runs the program and on which machine, as lists and reports name them.

#include <string>

namespace kelvarin::platform {

// The login name of the effective user (the password database, else $USER); empty when neither
// knows one.
std::string login_name();
// The machine's host name; empty when it has none.
std::string host_name();

}  // namespace kelvarin::platform
