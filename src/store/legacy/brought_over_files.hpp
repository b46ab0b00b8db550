#pragma once
// The small files the migration has brought into the data directory, each with the digest of the
// earlier file it took. While the catalogue still waits in the earlier directory the program goes
// on writing these files here (the window's frame, the page's settings, the presets the user
// saves), so they soon differ from the earlier ones. Such a file is the program's own newer state,
// not a conflict, as long as the earlier file is still the one that was brought over; an earlier
// file that changed since is compared as any other. The record goes once the migration is done.

#include "result.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace kelvarin::store::legacy {

inline constexpr std::string_view kBroughtOverFileName = ".identifier-migration-brought-over.json";

class BroughtOverFiles {
public:
    // The record in the data directory `data`; none, or one that cannot be read, is empty (the
    // files are then compared byte for byte, which can only report a conflict, never lose one).
    static BroughtOverFiles read(int data);

    // Whether `name` was brought over from an earlier file with this digest.
    bool holds(std::string_view name, std::string_view digest) const;
    void add(const std::string& name, std::string digest);
    bool changed() const { return changed_; }
    Result<void> save(const std::filesystem::path& data_directory) const;

private:
    std::map<std::string, std::string, std::less<>> digests_;
    bool changed_ = false;
};

// The digest the record keeps of an open file's bytes, read from its start.
Result<std::string> digest_of_file(int fd);

// Removes the record: the migration is done and the data directory's files are its own.
void remove_brought_over_record(int data);

}  // namespace kelvarin::store::legacy
