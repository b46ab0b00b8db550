/*
 * Checks that the catalogue is a regular file before asking the platform who holds it open.
 */
#include "store/legacy/earlier_build_process.hpp"

#include "platform/open_file_holders.hpp"
#include "store/catalogue/db.hpp"

#include <sys/stat.h>

namespace kelvarin::store::legacy {

bool legacy_instance_running(const std::filesystem::path& earlier_data_directory)
{
    struct stat catalogue {};
    auto path = earlier_data_directory / kCatalogueFileName;
    // A failed stat, whatever its cause, counts as no running instance.
    if (::stat(path.c_str(), &catalogue) != 0 || !S_ISREG(catalogue.st_mode))
        return false;
    return platform::file_open_in_another_process(path);
}

}  // namespace kelvarin::store::legacy
