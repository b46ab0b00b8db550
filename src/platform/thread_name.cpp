#include "platform/thread_name.hpp"

#include <pthread.h>

namespace kelvarin::platform {

std::string thread_name_for(std::string_view name)
{
    constexpr std::size_t kMaxBytes = 15;
    if (name.size() <= kMaxBytes)
        return std::string(name);
    std::size_t cut = kMaxBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;   // back off to the first byte of the sequence that would be split
    return std::string(name.substr(0, cut));
}

void set_current_thread_name(std::string_view name)
{
    pthread_setname_np(pthread_self(), thread_name_for(name).c_str());
}

}  // namespace kelvarin::platform
