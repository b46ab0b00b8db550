/*
 * Makes and alters files with repeatable content: one generator runs through all the names, so the
 * same seed and the same order of names give the same bytes.
 */
#include "support/disproved_copy_files.hpp"

#include "support/test_support.hpp"

#include <random>

namespace kelvarin::testing {

namespace fs = std::filesystem;

void write_random_files(const fs::path& folder, std::initializer_list<std::string_view> names, unsigned seed)
{
    std::mt19937 random(seed);
    for (const auto name : names) {
        std::string bytes(48 * 1024 + random() % 4096, '\0');
        for (auto& byte : bytes)
            byte = static_cast<char>(random());
        write_file_creating_folders(folder / name, bytes);
    }
}

std::string change_one_byte(const fs::path& file, char with)
{
    auto bytes = read_file(file);
    const auto time = fs::last_write_time(file);
    // The file must not be empty, and `with` has to differ from the byte here, or nothing changes.
    bytes[bytes.size() / 2] = with;
    write_file(file, bytes);
    fs::last_write_time(file, time);
    return bytes;
}

fs::path conflict_name(const fs::path& file)
{
    return file.parent_path() / (file.stem().string() + "_conflict-1" + file.extension().string());
}

}  // namespace kelvarin::testing
