#include "shell/launch_address.hpp"

#include "shell/atomic_file.hpp"

#include <cstdio>
#include <string>

namespace kelvarin::shell {

Result<void> announce_launch_address(const std::filesystem::path& data_directory, std::string_view address)
{
    // The file first: whoever reads the printed line may look for the file next.
    auto written = replace_file_atomically(data_directory / kLaunchAddressFile, std::string(address) + "\n", 0600);
    std::string line = "Kelvarin is running: open " + std::string(address) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return written;
}

}  // namespace kelvarin::shell
