/*
 * Turns a card scan into flat arrays and back. The builder's constructor walks the whole scan once
 * to number its folders, note each file's folder and size every buffer. Packing then appends
 * clips, files and names in that same scan order, and a packed file finds its folder by its place
 * in that order. The number of packed clips is the builder's only progress mark, so packing can
 * stop after a clip and go on later. Unpacking joins each folder's text and file's name into a
 * path again.
 */
#include "tasks/card_copy/packed_card_scan.hpp"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <unordered_map>

namespace kelvarin::tasks {

namespace {

using core::scanner::CardScan;
using core::scanner::FileTime;
using core::scanner::ScannedFile;

// (folder, name) of a path below the card root; a file at the root has the folder "".
std::pair<std::string_view, std::string_view> split_path(std::string_view path)
{
    // "A/B/C1.MP4" splits into "A/B" and "C1.MP4". Both views point into `path`, whose text must
    // outlive them.
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {{}, path};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

PackedCardScan PackedCardScan::pack(const CardScan& scan)
{
    return Builder(scan).finish(scan);
}

// Needs every clip's files still in place, since it numbers the folders of the whole card before
// the first clip is packed.
PackedCardScan::Builder::Builder(const CardScan& scan)
{
    // First the folders and the sizes, so that every buffer is made once at its exact size: what
    // the cache keeps is what the scan needs, with no growth slack.
    std::unordered_map<std::string_view, std::uint32_t> folder_ids;   // views into `scan`
    // Folders in the order of their ids, which the unordered map cannot give back.
    std::vector<std::string_view> folder_paths;
    std::size_t text_bytes = 0;
    std::string_view last_folder;
    std::uint32_t last_folder_id = 0;
    // An empty `last_folder` equals the folder of a file at the card root, so a first file there
    // is told apart by `folder_paths` being empty; without that test the root would get no entry.
    for (const auto& clip : scan.clips) {
        for (const auto& file : clip.files) {
            const auto [folder, name] = split_path(file.relative_path);
            // Files come folder by folder: the map is asked only when the folder changes.
            if (folder_paths.empty() || folder != last_folder) {
                // A new folder's id is the number of folders before it; a known one keeps its own.
                // Files in A, B, then A again get 0, 1, 0.
                auto [found, added] = folder_ids.try_emplace(folder, static_cast<std::uint32_t>(folder_paths.size()));
                if (added) {
                    folder_paths.push_back(folder);
                    text_bytes += folder.size();
                }
                last_folder = folder;
                last_folder_id = found->second;
            }
            folder_of_file_.push_back(last_folder_id);
            text_bytes += name.size();
        }
    }

    // Each folder's text counts once and slashes not at all: "A/x1" and "A/x2" need 1 + 2 + 2 = 5
    // bytes.
    packed_.names_.reserve(text_bytes);
    packed_.folders_.reserve(folder_paths.size());
    packed_.files_.reserve(folder_of_file_.size());
    packed_.clips_.reserve(scan.clips.size());
    // Pushed in id order, so that an id is the folder's index in `folders_`.
    for (auto folder : folder_paths) {
        packed_.folders_.push_back({static_cast<std::uint32_t>(packed_.names_.size()), static_cast<std::uint32_t>(folder.size())});
        packed_.names_.append(folder);
    }
}

// Goes on from the first clip not packed yet. An `end` past the scan stops at its last clip, and
// one at or before the packed count does nothing.
void PackedCardScan::Builder::pack_until(const CardScan& scan, std::size_t end)
{
    for (std::size_t c = packed_clips(); c < std::min(end, scan.clips.size()); ++c) {
        const auto& clip = scan.clips[c];
        PackedCardScan::Clip packed_clip;
        // Taken before the clip's files are appended, so it is the index of the first of them.
        packed_clip.first_file = static_cast<std::uint32_t>(packed_.files_.size());
        packed_clip.file_count = static_cast<std::uint32_t>(clip.files.size());
        packed_clip.primary = static_cast<std::uint32_t>(clip.primary);
        // 1970-01-02 is stored as 1. Day 0 is a real date, so a clip without one needs a mark of
        // its own.
        packed_clip.shoot_day =
            clip.shoot_date ? std::chrono::sys_days(*clip.shoot_date).time_since_epoch().count() : kNoDay;
        packed_clip.kind = clip.kind ? static_cast<std::uint8_t>(static_cast<int>(*clip.kind) + 1) : 0;
        packed_.clips_.push_back(packed_clip);
        for (const auto& file : clip.files) {
            File packed_file;
            // The count of files packed so far is this file's place in the whole scan, the order
            // in which the constructor filled `folder_of_file_`.
            packed_file.folder = folder_of_file_[packed_.files_.size()];
            packed_file.size = file.size;
            packed_file.seconds = file.modified ? file.modified->seconds : 0;
            packed_file.nanoseconds = file.modified ? file.modified->nanoseconds : kNoTime;
            const auto name = split_path(file.relative_path).second;
            // The offset must be read before the name is appended, while the arena's end is still
            // where the name will start.
            packed_file.name = {static_cast<std::uint32_t>(packed_.names_.size()), static_cast<std::uint32_t>(name.size())};
            packed_.names_.append(name);
            packed_.files_.push_back(packed_file);
        }
    }
}

// Moves the packed scan out, so it can be called only on a builder being given up.
PackedCardScan PackedCardScan::Builder::finish(const CardScan& scan) &&
{
    pack_until(scan, scan.clips.size());
    return std::move(packed_);
}

CardScan PackedCardScan::unpack() const
{
    // The views point into `names_`, which stays unchanged while the scan is rebuilt.
    auto text = [this](Span span) { return std::string_view(names_).substr(span.offset, span.length); };
    CardScan scan;
    scan.clips.resize(clips_.size());
    for (std::size_t c = 0; c < clips_.size(); ++c) {
        const Clip& packed_clip = clips_[c];
        auto& clip = scan.clips[c];
        clip.primary = packed_clip.primary;
        if (packed_clip.shoot_day != kNoDay)
            clip.shoot_date = std::chrono::year_month_day(std::chrono::sys_days(std::chrono::days(packed_clip.shoot_day)));
        if (packed_clip.kind != 0)
            clip.kind = static_cast<models::MediaKind>(packed_clip.kind - 1);
        clip.files.resize(packed_clip.file_count);
        for (std::uint32_t i = 0; i < packed_clip.file_count; ++i) {
            const File& file = files_[packed_clip.first_file + i];
            ScannedFile& out = clip.files[i];
            const auto folder = text(folders_[file.folder]);
            const auto name = text(file.name);
            out.relative_path.reserve(folder.size() + 1 + name.size());
            // A file at the card root gets no slash, or its path would come back as "/name".
            if (!folder.empty())
                out.relative_path.append(folder).push_back('/');
            out.relative_path.append(name);
            if (file.nanoseconds != kNoTime)
                out.modified = FileTime{file.seconds, file.nanoseconds};
            out.size = file.size;
        }
    }
    return scan;
}

std::size_t PackedCardScan::kept_bytes() const
{
    // Capacity rather than size, as spare room in a buffer is memory held too.
    return sizeof(*this) + names_.capacity() + folders_.capacity() * sizeof(Span) + files_.capacity() * sizeof(File)
           + clips_.capacity() * sizeof(Clip);
}

}  // namespace kelvarin::tasks
