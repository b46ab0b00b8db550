/*
 * Turns a row of the shared table into readable text and a test name, and makes the files and file
 * names its case works with. Both texts come from `describe`, so a trace and a test name cannot
 * drift apart. The two file helpers prepare a run's sources and then alter a file without a trace
 * in its size or time.
 */
#include "support/proven_wrong_copy_rows.hpp"

#include "support/test_support.hpp"

#include <random>


namespace kelvarin::testing {

namespace fs = std::filesystem;

namespace {

std::string_view where(WrongAt at) { return at == WrongAt::Copy ? "copy wrong" : "source read twice"; }

std::string_view then_text(ThenComes then)
{
    switch (then) {
    case ThenComes::Nothing: return "nothing more";
    case ThenComes::ChangedAgain: return "changed again";
    case ThenComes::KilledAndRunAgain: return "killed and run again";
    case ThenComes::FolderRefusingChanges: return "folder refusing changes";
    }
    // Reached only by a value outside the enumerators, as the switch has no default.
    return "";
}

// Only the last extension is split off: "a.b.MOV" with "conflict" and 2 gives
// "a.b_conflict-2.MOV".
fs::path tagged(const fs::path& file, std::string_view tag, int n)
{
    return file.parent_path() / (file.stem().string() + "_" + std::string(tag) + "-" + std::to_string(n) +
                                 file.extension().string());
}

}  // namespace

std::string describe(const ProvenWrongRow& row)
{
    return std::string(where(row.at)) + ", " + std::string(then_text(row.then));
}

std::string name_of(const ProvenWrongRow& row)
{
    std::string name;
    bool upper = true;
    for (const char c : describe(row)) {
        if (c == ' ' || c == ',') {
            upper = true;
            continue;
        }
        // A letter after a space or comma is capitalised and the separators are dropped, leaving
        // only letters for the test name.
        name += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        upper = false;
    }
    return name;
}

void PrintTo(const ProvenWrongRow& row, std::ostream* out) { *out << describe(row); }

fs::path set_aside_name(const fs::path& file, int n) { return tagged(file, "verify-failed", n); }

fs::path conflict_name(const fs::path& file, int n) { return tagged(file, "conflict", n); }

void write_random_files(const fs::path& folder, std::initializer_list<std::string_view> names, unsigned seed)
{
    // One generator serves all the files, so a file's bytes depend on the seed and on the names
    // before it.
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
    // Taken before the write, which would otherwise leave a new modification time. The file must
    // not be empty, and `with` must differ from its middle byte.
    const auto time = fs::last_write_time(file);
    bytes[bytes.size() / 2] = with;
    write_file(file, bytes);
    fs::last_write_time(file, time);
    return bytes;
}

}  // namespace kelvarin::testing
