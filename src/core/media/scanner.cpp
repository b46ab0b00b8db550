#include "core/media/scanner.hpp"

#include "core/deadline_call.hpp"
#include "core/encoding/ascii_text.hpp"
#include "core/encoding/utf8_text.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/free_memory.hpp"
#include "platform/syscalls.hpp"
#include "platform/unique_fd.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <sys/stat.h>

namespace kelvarin::core::scanner {

namespace {

using models::MediaKind;
using platform::UniqueFd;

constexpr std::uint16_t kMinutesPerDay = 1440;
constexpr std::int64_t kFutureToleranceSeconds = 86400;
// Camera clocks reset to their factory date write years like 2000 or 1970: such dates say
// nothing about the shoot day.
constexpr int kEarliestShootYear = 2010;

std::string join(const std::vector<std::string>& parts)
{
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            joined += '/';
        joined += parts[i];
    }
    return joined;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Sony's clip sidecars (C0001M01.XML) carry the clip's stem followed by M and two digits.
void drop_sidecar_suffix(std::string& stem)
{
    auto n = stem.size();
    if (n > 3 && stem[n - 3] == 'M' && is_ascii_digit(stem[n - 2]) && is_ascii_digit(stem[n - 1]))
        stem.resize(n - 3);
}

// The stem by which a file joins the other files of its folder: upper-case, a sidecar's suffix
// dropped.
std::string key_stem(std::string_view name)
{
    auto [stem, ext] = split_name(name);
    auto key = unicode_upper(stem);
    if (is_sidecar_ext(ext))
        drop_sidecar_suffix(key);
    return key;
}

// Sony writes a thumbnail JPEG per clip (C0001T01.JPG) into THMBNL: it is not a photo.
bool is_camera_thumbnail(std::string_view relative_path, std::string_view stem, std::string_view ext)
{
    auto slash = relative_path.rfind('/');
    auto parent = slash == std::string_view::npos ? std::string_view() : relative_path.substr(0, slash);
    if (!ascii_equal_ignoring_case(parent, "private/m4root/thmbnl") && !ascii_equal_ignoring_case(parent, "m4root/thmbnl"))
        return false;
    auto n = stem.size();
    return ext == "jpg" && n >= 4 && (stem[n - 3] == 'T' || stem[n - 3] == 't') && is_ascii_digit(stem[n - 2]) &&
           is_ascii_digit(stem[n - 1]);
}

struct Rank {
    int rank = 0;
    std::optional<MediaKind> kind;
};

Rank media_rank(const ScannedFile& file, const MediaClassifier& classifier)
{
    auto slash = file.relative_path.rfind('/');
    auto name = slash == std::string::npos ? std::string_view(file.relative_path)
                                           : std::string_view(file.relative_path).substr(slash + 1);
    auto [stem, ext] = split_name(name);
    if (is_sidecar_ext(ext) || is_camera_thumbnail(file.relative_path, stem, ext))
        return {};
    auto kind = classifier.classify(ext);
    if (!kind)
        return {};
    switch (*kind) {
    case MediaKind::Video: return {3, kind};
    case MediaKind::Photo: return {2, kind};
    case MediaKind::Audio: return {1, kind};
    }
    return {};
}

// The largest R3D file of a RED clip, the first by path among equals; none without one.
std::optional<std::size_t> largest_r3d(const std::vector<ScannedFile>& files)
{
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (split_name(files[i].relative_path).second != "r3d")
            continue;
        if (!best || files[i].size > files[*best].size ||
            (files[i].size == files[*best].size && files[i].relative_path < files[*best].relative_path))
            best = i;
    }
    return best;
}

// Chooses the clip's primary file among its files and judges its kind and shoot day from it.
void choose_primary(Clip& clip, bool stem_group, const MediaClassifier& classifier, FileTime now,
                    std::uint16_t boundary)
{
    const auto& files = clip.files;
    Rank best;
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto rank = media_rank(files[i], classifier);
        // Strictly better only: among equals the file met first stays primary.
        if (i == 0 || rank.rank > best.rank || (rank.rank == best.rank && files[i].size > files[clip.primary].size)) {
            clip.primary = i;
            best = rank;
        }
    }
    clip.kind = best.kind;
    if (!stem_group) {
        clip.kind = MediaKind::Video;
        if (auto r3d = largest_r3d(files))
            clip.primary = *r3d;
    }
    clip.shoot_date = shoot_date(files[clip.primary].modified, now, boundary);
}

FileTime current_time()
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return {static_cast<std::int64_t>(now.tv_sec), static_cast<std::uint32_t>(now.tv_nsec)};
}

// The name a walk entry is judged by: the last component, or the whole path when it has none.
std::string entry_name_of_root(const std::filesystem::path& root)
{
    std::string text = root.string();
    std::string_view trimmed = text;
    while (trimmed.size() > 1 && trimmed.ends_with('/'))
        trimmed.remove_suffix(1);
    auto slash = trimmed.rfind('/');
    auto name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    if (name.empty() || name == "..")
        return to_text_lossy(text);
    return to_text_lossy(name);
}

// One entry of a folder as the listing gave it: a folder to walk into, or a regular file with
// its metadata.
struct ListedEntry {
    std::string raw_name;   // the bytes, kept for folders only: they are opened again by name
    std::string name;       // as text
    bool directory = false;
    timespec modified {};
    std::uint64_t size = 0;
};

// The folder whose files make up a clip: a RED .RDC folder (every file below it), or the parent
// folder of a stem group. Ordered as the clips come out: RED folders first, then by path.
struct ClipFolder {
    bool stem_group = false;
    std::string path;
    auto operator<=>(const ClipFolder&) const = default;
};

// The walk keeps what its clips are made from in blocks large enough to be mapped apart from the
// heap: the clips' own small blocks, made after the walk, then lie together instead of between
// the walk's, and the walk's go back to the system when freed. A big card's scan would otherwise
// be spread over twice its pages while the job's list is made beside it.
constexpr std::size_t kWalkBlockBytes = platform::kOwnMappingBytes;

// Text the walk keeps until its clips are made: paths and key stems. A block is given back once
// every text kept in it has been released.
class WalkText {
public:
    struct Kept {
        std::string_view text;
        std::uint32_t block = 0;
    };

    Kept keep(std::string_view text)
    {
        if (blocks_.empty() || room_ < text.size()) {
            auto size = std::max(kWalkBlockBytes, text.size());
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
            live_.push_back(0);
            next_ = blocks_.back().get();
            room_ = size;
        }
        std::copy(text.begin(), text.end(), next_);
        Kept kept{std::string_view(next_, text.size()), static_cast<std::uint32_t>(blocks_.size() - 1)};
        next_ += text.size();
        room_ -= text.size();
        ++live_.back();
        return kept;
    }

    // Called once for each kept text, after the last text is kept.
    void release(std::uint32_t block)
    {
        if (--live_[block] == 0)
            blocks_[block].reset();
    }

private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::vector<std::size_t> live_;   // texts not released yet, per block
    char* next_ = nullptr;
    std::size_t room_ = 0;
};

// Records appended in blocks that never move, mapped apart like WalkText's. A block is given back
// once every record in it has been released.
template <typename T>
class WalkRecords {
public:
    T& push_back(T value)
    {
        if (size_ % kPerBlock == 0) {
            blocks_.push_back(std::make_unique_for_overwrite<T[]>(kPerBlock));
            released_.push_back(0);
        }
        auto& slot = blocks_.back()[size_ % kPerBlock];
        slot = std::move(value);
        ++size_;
        return slot;
    }
    T& operator[](std::size_t i) { return blocks_[i / kPerBlock][i % kPerBlock]; }
    const T& operator[](std::size_t i) const { return blocks_[i / kPerBlock][i % kPerBlock]; }
    std::size_t size() const { return size_; }

    // Called at most once for each record, after the last record is added.
    void release(std::size_t i)
    {
        auto block = i / kPerBlock;
        auto filled = block + 1 < blocks_.size() ? kPerBlock : size_ - block * kPerBlock;
        if (++released_[block] == filled)
            blocks_[block].reset();
    }

private:
    static constexpr std::size_t kPerBlock = kWalkBlockBytes / sizeof(T) + 1;
    std::vector<std::unique_ptr<T[]>> blocks_;
    std::vector<std::size_t> released_;
    std::size_t size_ = 0;
};

// A file as the walk met it; its path lies in the walk's text.
struct WalkFile {
    std::string_view relative_path;
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    std::uint32_t text_block = 0;   // of the path
    std::uint64_t size = 0;
};

// A clip as the walk made it: its files are contiguous in the walk's files (a folder's stem clips
// are made one after another, and nothing else is made below a RED folder). Its place among the
// clips is its clip folder and, in a stem group, the stem.
struct WalkClip {
    std::uint32_t folder = 0;   // a ClipFolder's id
    std::uint32_t first_file = 0;
    std::uint32_t file_count = 0;
    std::string_view stem;      // empty below a RED folder
};

// The clip of an outermost RED folder, made when the walk meets its first file.
struct RedClip {
    std::uint32_t folder = 0;
    std::optional<std::size_t> clip;
};

// Walks a card without holding a descriptor per level: each folder is listed in full and closed
// before the walk descends, and a folder is opened again from the card root, one no-follow open
// per component. A card thousands of folders deep must not take every descriptor of the process
// while the bridge, the catalogue and the watcher need theirs.
class CardWalk {
public:
    explicit CardWalk(std::filesystem::path root) : root_(std::move(root)) {}

    Result<void> walk_root()
    {
        // The root itself may be a link (a mount point reached through one): it is followed.
        auto dir = platform::open_at(AT_FDCWD, root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir.is_error())
            return directory_error(root_.string(), dir.error());
        root_fd_ = dir.release_value();
        return walk_folder(nullptr);
    }

    // The clips in clip order, their files in the order the walk met them.
    std::vector<Clip> clips(const MediaClassifier& classifier, FileTime now, std::uint16_t boundary)
    {
        // The folder map is ordered: a folder's rank is its place in it.
        std::vector<std::uint32_t> rank(clip_folders_.size());
        std::vector<bool> stem_group(clip_folders_.size());
        std::uint32_t next_rank = 0;
        for (const auto& [folder, id] : clip_folders_) {
            rank[id] = next_rank++;
            stem_group[id] = folder.stem_group;
        }

        // A folder's clips were made together in stem order, so ordering by folder keeps them in
        // it. Folders whose paths read alike (names that are not UTF-8) share a rank: their clips
        // are ordered by stem, those of the folder walked first ahead among equals, and merged.
        std::vector<std::uint64_t> by_folder(clips_.size());   // rank, then the clip's place
        for (std::size_t i = 0; i < clips_.size(); ++i)
            by_folder[i] = std::uint64_t{rank[clips_[i].folder]} << 32 | i;
        std::sort(by_folder.begin(), by_folder.end());
        std::vector<std::uint32_t> order(clips_.size());
        std::ranges::transform(by_folder, order.begin(), [](std::uint64_t key) { return static_cast<std::uint32_t>(key); });
        by_folder = std::vector<std::uint64_t>();   // `= {}` would keep its block
        auto by_stem = [&](std::uint32_t a, std::uint32_t b) { return clips_[a].stem < clips_[b].stem; };
        for (auto run = order.begin(); run != order.end();) {
            auto folder_rank = rank[clips_[*run].folder];
            auto end = std::find_if(run, order.end(), [&](std::uint32_t i) { return rank[clips_[i].folder] != folder_rank; });
            if (!std::is_sorted(run, end, by_stem))
                std::stable_sort(run, end, by_stem);
            run = end;
        }

        // Each clip is made whole in its final place, its files sized once: the scan that is kept
        // lies in blocks made one after another.
        auto same_clip = [&](std::uint32_t a, std::uint32_t b) {
            return rank[clips_[a].folder] == rank[clips_[b].folder] && clips_[a].stem == clips_[b].stem;
        };
        std::vector<Clip> ordered;
        std::size_t clip_count = 0;
        for (std::size_t k = 0; k < order.size(); ++k)
            clip_count += k == 0 || !same_clip(order[k - 1], order[k]);
        ordered.reserve(clip_count);
        for (auto run = order.begin(); run != order.end();) {
            auto end = std::find_if(run + 1, order.end(), [&](std::uint32_t i) { return !same_clip(*run, i); });
            std::size_t file_count = 0;
            for (auto it = run; it != end; ++it)
                file_count += clips_[*it].file_count;
            Clip& clip = ordered.emplace_back();
            clip.files.reserve(file_count);
            for (auto it = run; it != end; ++it) {
                const auto& made = clips_[*it];
                for (std::uint32_t f = made.first_file; f < made.first_file + made.file_count; ++f) {
                    const auto& file = files_[f];
                    clip.files.push_back(
                        {std::string(file.relative_path), FileTime{file.seconds, file.nanoseconds}, file.size});
                    // A folder's files are made into clips together: the walk's blocks go as the
                    // kept scan grows, and the two are never held whole at once.
                    text_.release(file.text_block);
                    files_.release(f);
                }
            }
            choose_primary(clip, stem_group[clips_[*run].folder], classifier, now, boundary);
            // Nothing reads a made clip's record again: the walk's clips go as the scan's are made.
            for (auto it = run; it != end; ++it)
                clips_.release(*it);
            run = end;
        }
        return ordered;
    }

private:
    static AppError directory_error(const std::string& path, const AppError& cause)
    {
        return AppError::other(fmt::format("读取存储卡目录失败（{}: {}）", path, cause.details()));
    }

    // The path of a folder of the walk, or of the entry `raw_name` inside it, for messages.
    std::string full_path(std::string_view raw_name = {}) const
    {
        auto path = root_;
        for (const auto& part : components_)
            path /= part;
        if (!raw_name.empty())
            path /= std::string(raw_name);
        return path.string();
    }

    // The current folder, opened beneath the root without following a link on the way: a folder
    // swapped for a link since it was listed is refused, never walked into.
    Result<UniqueFd> open_current_folder() const
    {
        UniqueFd folder;
        int parent = root_fd_.get();
        for (const auto& name : raw_components_) {
            auto next = platform::open_at(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next.is_error())
                return directory_error(full_path(), next.error());
            folder = next.release_value();
            parent = folder.get();
        }
        if (raw_components_.empty()) {
            int duplicate = ::fcntl(root_fd_.get(), F_DUPFD_CLOEXEC, 0);
            if (duplicate < 0)
                return directory_error(full_path(), AppError::io(errno));
            folder = UniqueFd(duplicate);
        }
        return folder;
    }

    // Every entry of the current folder in listing order, regular files with their metadata
    // (links are not followed); the folder is closed when this returns.
    Result<std::vector<ListedEntry>> list_current_folder() const
    {
        note_storage_progress(full_path());   // a bounded scan goes on while each folder answers
        auto dir = TRY(open_current_folder());
        std::unique_ptr<DIR, int (*)(DIR*)> listing(fdopendir(dir.get()), &closedir);
        if (!listing)
            return directory_error(full_path(), AppError::io(errno));
        int listing_fd = dir.release();   // closed with the listing from here on
        std::vector<ListedEntry> entries;
        while (true) {
            errno = 0;
            dirent* entry = readdir(listing.get());
            if (!entry) {
                if (errno != 0)
                    return directory_error(full_path(), AppError::io(errno));
                return entries;
            }
            std::string_view raw_name = entry->d_name;
            if (raw_name == "." || raw_name == "..")
                continue;
            struct stat info {};
            unsigned char type = entry->d_type;
            bool have_info = false;
            if (type == DT_UNKNOWN) {
                if (platform::sys().fstatat(listing_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                    return directory_error(full_path(raw_name), AppError::io(errno));
                have_info = true;
                type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            std::string name = to_text_lossy(raw_name);
            if (type == DT_DIR) {
                if (!is_junk_dir(name))
                    entries.push_back({std::string(raw_name), std::move(name), true});
            } else if (type == DT_REG && !is_junk_file(name)) {
                if (!have_info && platform::sys().fstatat(listing_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                    return AppError::other(fmt::format("读取存储卡文件信息失败（{}）：{}", full_path(raw_name),
                                                       AppError::io(errno).details()));
                // The listing and the look are two moments: an entry replaced in between by a
                // link or a folder is not a file of this card any more.
                if (S_ISREG(info.st_mode))
                    entries.push_back(
                        {{}, std::move(name), false, info.st_mtim, static_cast<std::uint64_t>(info.st_size)});
            }
        }
    }

    // The id of a clip folder, made on first sight.
    std::uint32_t clip_folder_id(bool stem_group, std::string path)
    {
        auto next_id = static_cast<std::uint32_t>(clip_folders_.size());
        return clip_folders_.try_emplace(ClipFolder{stem_group, std::move(path)}, next_id).first->second;
    }

    // Keeps a file of the current folder; `folder_prefix` ends in "/" below the root.
    void add_file(const std::string& folder_prefix, const ListedEntry& entry)
    {
        path_.assign(folder_prefix).append(entry.name);
        auto path = text_.keep(path_);
        files_.push_back({path.text, static_cast<std::int64_t>(entry.modified.tv_sec),
                          static_cast<std::uint32_t>(entry.modified.tv_nsec), path.block, entry.size});
    }

    // Makes the clips of the files of a folder outside any RED folder: one per key stem, in stem
    // order, each with its files in listing order.
    void add_stem_clips(const std::vector<ListedEntry>& entries, const std::string& folder_prefix, std::uint32_t folder)
    {
        std::vector<std::pair<std::string, std::uint32_t>> stems;   // key stem, index into entries
        stems.reserve(entries.size());
        for (std::uint32_t i = 0; i < entries.size(); ++i) {
            if (!entries[i].directory)
                stems.emplace_back(key_stem(entries[i].name), i);
        }
        std::sort(stems.begin(), stems.end());
        for (auto run = stems.begin(); run != stems.end();) {
            auto end = std::find_if(run, stems.end(), [&](const auto& other) { return other.first != run->first; });
            WalkClip clip{folder, static_cast<std::uint32_t>(files_.size()), static_cast<std::uint32_t>(end - run),
                          stems_.keep(run->first).text};
            for (auto it = run; it != end; ++it)
                add_file(folder_prefix, entries[it->second]);
            clips_.push_back(clip);
            run = end;
        }
    }

    // Visits every entry of the current folder depth first: a folder's contents come right after
    // the folder, in the order the file system lists them. `red` is the clip of the outermost RED
    // folder the current one lies in, if any: every file below it joins that clip in walk order.
    Result<void> walk_folder(RedClip* red)
    {
        auto entries = TRY(list_current_folder());
        auto folder_prefix = join(components_);
        RedClip own_red;
        if (!red && !components_.empty() && unicode_upper(components_.back()).ends_with(".RDC")) {
            own_red.folder = clip_folder_id(false, folder_prefix);
            red = &own_red;
        }
        std::optional<std::uint32_t> stem_folder;
        if (!red)
            stem_folder = clip_folder_id(true, folder_prefix);
        if (!folder_prefix.empty())
            folder_prefix += '/';
        if (stem_folder)
            add_stem_clips(entries, folder_prefix, *stem_folder);

        for (auto& entry : entries) {
            if (entry.directory) {
                raw_components_.push_back(std::move(entry.raw_name));
                components_.push_back(std::move(entry.name));
                auto walked = walk_folder(red);
                raw_components_.pop_back();
                components_.pop_back();
                TRY(walked);
                continue;
            }
            if (!red)
                continue;
            if (!red->clip) {
                red->clip = clips_.size();
                clips_.push_back({red->folder, static_cast<std::uint32_t>(files_.size()), 0, {}});
            }
            add_file(folder_prefix, entry);
            ++clips_[*red->clip].file_count;
        }
        return {};
    }

    std::filesystem::path root_;
    UniqueFd root_fd_;
    std::vector<std::string> raw_components_;   // the current folder below the root, as bytes
    std::vector<std::string> components_;       // the same as text, for paths
    // The files and clips in the order they were made, kept apart from the heap until the clips
    // are made from them.
    WalkText text_;                             // the files' paths
    WalkText stems_;                            // the clips' key stems, kept until the walk ends
    WalkRecords<WalkFile> files_;
    WalkRecords<WalkClip> clips_;
    std::string path_;                          // the path being kept, reused
    std::map<ClipFolder, std::uint32_t> clip_folders_;
};

}  // namespace

std::pair<std::string, std::string> split_name(std::string_view name)
{
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {std::string(name), std::string()};
    std::string ext(name.substr(dot + 1));
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return {std::string(name.substr(0, dot)), std::move(ext)};
}

std::optional<std::chrono::year_month_day> shoot_date(std::optional<FileTime> modified, FileTime now,
                                                      std::uint16_t boundary_minutes)
{
    if (!modified || *modified > FileTime{now.seconds + kFutureToleranceSeconds, now.nanoseconds})
        return std::nullopt;
    std::tm local {};
    auto seconds = static_cast<std::time_t>(modified->seconds);
    if (!localtime_r(&seconds, &local))
        return std::nullopt;
    if (local.tm_year + 1900 < kEarliestShootYear)
        return std::nullopt;
    std::chrono::year_month_day date{std::chrono::year(local.tm_year + 1900),
                                     std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                                     std::chrono::day(static_cast<unsigned>(local.tm_mday))};
    if (local.tm_hour * 60 + local.tm_min < boundary_minutes)
        return std::chrono::year_month_day(std::chrono::sys_days(date) - std::chrono::days(1));
    return date;
}

Result<CardScan> scan_card_root_with_classifier(const std::filesystem::path& root, std::uint16_t boundary_minutes,
                                                const MediaClassifier& classifier)
{
    if (boundary_minutes >= kMinutesPerDay)
        return AppError::other("拍摄日边界必须在 00:00 到 23:59 之间");
    struct stat info {};
    if (platform::sys().fstatat(AT_FDCWD, root.c_str(), &info, 0) != 0 || !S_ISDIR(info.st_mode))
        return AppError::other(fmt::format("无法访问存储卡:{}", root.string()));

    CardScan scan;
    // A card mounted under a junk name holds nothing to offer.
    if (is_junk_dir(entry_name_of_root(root)))
        return scan;
    CardWalk walk(root);
    TRY(walk.walk_root());

    scan.clips = walk.clips(classifier, current_time(), boundary_minutes);
    return scan;
}

}  // namespace kelvarin::core::scanner
