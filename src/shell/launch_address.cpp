#include "shell/launch_address.hpp"

#include "core/fs/atomic_replace.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kelvarin::shell {

Result<void> announce_launch_address(const std::filesystem::path& data_directory, std::string_view address)
{
    // The file first: whoever reads the printed line may look for the file next.
    // New files are readable by their owner only. The address is this launch's: after a crash
    // of the machine it opens nothing, so the file is replaced whole but not flushed.
    auto written = core::atomic_write_with_fixed_parent(data_directory / kLaunchAddressFile,
                                                        std::string(address) + "\n", "启动地址文件",
                                                        core::Persistence::ThisRunOnly);
    std::string line = "Kelvarin is running: open " + std::string(address) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return written;
}

bool is_launch_address(std::string_view text)
{
    constexpr std::string_view kStart = "http://127.0.0.1:";
    constexpr std::string_view kPath = "/launch?secret=";
    constexpr std::size_t kSecretDigits = 64;
    if (!text.starts_with(kStart))
        return false;
    text.remove_prefix(kStart.size());
    auto path = text.find('/');
    if (path == std::string_view::npos || path == 0 || path > 5)
        return false;
    std::uint32_t port = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + path, port);
    if (ec != std::errc() || end != text.data() + path || port == 0 || port > 65535)
        return false;
    text.remove_prefix(path);
    if (!text.starts_with(kPath))
        return false;
    text.remove_prefix(kPath.size());
    return text.size() == kSecretDigits &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace kelvarin::shell
