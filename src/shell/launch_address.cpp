#include "shell/launch_address.hpp"

#include "core/fs/atomic_replace.hpp"

#include <cstdio>
#include <string>

namespace kelvarin::shell {

Result<void> announce_launch_address(const std::filesystem::path& data_directory, std::string_view address)
{
    // The file first: whoever reads the printed line may look for the file next.
    // New files are readable by their owner only.
    auto written = core::atomic_write_with_fixed_parent(data_directory / kLaunchAddressFile,
                                                        std::string(address) + "\n", "启动地址文件");
    std::string line = "Kelvarin is running: open " + std::string(address) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return written;
}

}  // namespace kelvarin::shell
