#pragma once
#include <string>
#include <string_view>

namespace kelvarin::platform {

// Linux keeps at most 15 bytes of a thread's name: longer names are cut there, never inside a
// UTF-8 sequence.
std::string thread_name_for(std::string_view name);
void set_current_thread_name(std::string_view name);

}  // namespace kelvarin::platform
