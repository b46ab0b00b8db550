/*
 * Works out which maker's camera wrote a set of files, from their paths and, for some formats,
 * their metadata. The `media_files_hint` overloads all narrow down to the last one, which takes a
 * source that visits paths, groups the media files by folder and extension, and lets each group
 * name a maker. A group asks the strongest evidence first: brands read from a few sampled files,
 * then the extension, the folder path, and last the file names. Groups that name different makers
 * make the answer Unknown. Only views of the visited paths are kept, so the source's strings must
 * outlive the call.
 */
#include "core/device/camera.hpp"

#include "core/device/camera_metadata.hpp"
#include "core/encoding/utf8_text.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

namespace kelvarin::core::device::camera {

namespace {

struct ExtensionMaker {
    std::string_view extension;
    CardHint maker;
};

// Extensions that settle the maker on their own, in upper case because the lookup compares
// exactly. The array size must equal the number of entries: a spare entry would have an empty
// extension and match files that have none.
constexpr std::array<ExtensionMaker, 22> kMakerExtensions = {{
    {"CR2", CardHint::Canon},      {"CR3", CardHint::Canon},     {"CRW", CardHint::Canon},
    {"CRM", CardHint::Canon},      {"ARW", CardHint::Sony},      {"SR2", CardHint::Sony},
    {"SRF", CardHint::Sony},       {"NEF", CardHint::Nikon},     {"NRW", CardHint::Nikon},
    {"RAF", CardHint::Fujifilm},   {"RW2", CardHint::Panasonic}, {"R3D", CardHint::Red},
    {"ORF", CardHint::Olympus},    {"PEF", CardHint::Pentax},    {"RWL", CardHint::Leica},
    {"3FR", CardHint::Hasselblad}, {"IIQ", CardHint::Phaseone},  {"GPR", CardHint::Gopro},
    {"X3F", CardHint::Sigma},      {"BRAW", CardHint::Blackmagic}, {"INSV", CardHint::Insta360},
    {"INSP", CardHint::Insta360},
}};

// Photo and clip containers many makers share: evidence that a file is camera media, but not
// of whose camera.
constexpr std::array<std::string_view, 14> kSharedMediaExtensions = {
    "JPG", "TIF", "DNG", "HIF", "MP4", "MOV", "MXF", "MTS", "AVI", "JPEG", "TIFF", "HEIC", "HEIF", "M2TS"};

struct DcimSuffixMaker {
    std::string_view suffix;
    CardHint maker;
};

// Compared with the whole five characters after a DCF folder's number, so "100CANON" matches by
// "CANON". An entry of any other length could never match.
constexpr std::array<DcimSuffixMaker, 8> kDcimSuffixes = {{
    {"CANON", CardHint::Canon}, {"MSDCF", CardHint::Sony},  {"GOPRO", CardHint::Gopro},
    {"NIKON", CardHint::Nikon}, {"_PANA", CardHint::Panasonic}, {"-PANA", CardHint::Panasonic},
    {"LEICA", CardHint::Leica}, {"RICOH", CardHint::Ricoh},
}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// True for an empty text as well, so callers check the length first.
bool all_digits(std::string_view text)
{
    return std::ranges::all_of(text, is_digit);
}

// Changes only a to z; the bytes of multi-byte UTF-8 characters pass through unchanged, whatever
// the locale.
std::string ascii_upper(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

// The text after the last "/", trailing slashes ignored.
std::string_view last_component(std::string_view path)
{
    // A lone "/" is kept, and its last component is then empty.
    while (path.size() > 1 && path.ends_with('/'))
        path.remove_suffix(1);
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Answers at least one part, an empty one for an empty path, which is what lets `path_hint` read
// the first part unchecked. A leading slash also gives an empty first part.
std::vector<std::string_view> components(std::string_view path)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto slash = path.find('/', start);
        parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos)
            return parts;
        start = slash + 1;
    }
}

// Puts the paths that `sample_positions` reads where a sort of `paths` would put them, without
// sorting the rest: the middle one by selection, then the least before it and the greatest after.
void put_samples_in_place(std::vector<std::string_view>& paths)
{
    if (paths.empty())
        return;
    // The same index as `count / 2` in `sample_positions`; the two must change together. With five
    // paths it is index 2.
    const auto middle = paths.begin() + static_cast<std::ptrdiff_t>(paths.size() / 2);
    std::ranges::nth_element(paths, middle);
    // After the selection nothing before the middle is greater than it and nothing after is less,
    // so each end needs a search of its own half only. Both ranges include the middle, so neither
    // is empty even for a single path.
    std::iter_swap(paths.begin(), std::min_element(paths.begin(), middle + 1));
    std::iter_swap(paths.end() - 1, std::max_element(middle, paths.end()));
}

// The file positions sampled for metadata: first, middle and last, each once.
std::vector<std::size_t> sample_positions(std::size_t count)
{
    std::vector<std::size_t> positions;
    // `count` must be at least 1, or `count - 1` wraps around. Five files give 0, 2 and 4; two
    // give 0 and 1; one gives 0 alone.
    for (auto position : {std::size_t{0}, count / 2, count - 1}) {
        if (std::ranges::find(positions, position) == positions.end())
            positions.push_back(position);
    }
    return positions;
}

// The bytes after the last dot of the last component, as they stand; none for a name without one.
std::string_view extension_bytes(std::string_view path)
{
    auto name = last_component(path);
    if (name == "." || name == "..")
        return {};
    auto dot = name.rfind('.');
    // A name whose only dot comes first, such as ".MOV", has no extension.
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return name.substr(dot + 1);
}

// One name such as "DJI_0001.MP4" is enough, in any letter case; the digit after the underscore is
// required.
bool names_dji_clip(const std::vector<std::string_view>& paths)
{
    return std::ranges::any_of(paths, [](std::string_view path) {
        auto name = ascii_upper(last_component(path));
        return name.size() > 4 && name.starts_with("DJI_") && is_digit(name[4]);
    });
}

}  // namespace

std::string extension(std::string_view path)
{
    return ascii_upper(to_text_lossy(extension_bytes(path)));
}

// Expects upper case, as `extension` returns it: "cr3" would find nothing. No answer means either
// a shared format or one that is not camera media.
std::optional<CardHint> extension_hint(std::string_view upper_extension)
{
    for (const auto& entry : kMakerExtensions) {
        if (entry.extension == upper_extension)
            return entry.maker;
    }
    return std::nullopt;
}

namespace {

bool media_extension(std::string_view upper_extension)
{
    return extension_hint(upper_extension).has_value() ||
           std::ranges::find(kSharedMediaExtensions, upper_extension) != kSharedMediaExtensions.end();
}

}  // namespace

bool media_file(std::string_view path) { return media_extension(extension(path)); }

// Reads only the first two components, so the path must be upper case and relative to the card's
// root. An absolute path starts with an empty component and gets no hint.
std::optional<CardHint> path_hint(std::string_view upper_folder_path)
{
    auto parts = components(upper_folder_path);
    std::string_view first = parts[0];
    std::optional<std::string_view> second;
    if (parts.size() > 1)
        second = parts[1];

    if (first == "M4ROOT" || first == "XDROOT")
        return CardHint::Sony;
    // An absent second component compares unequal to any text, so it needs no check of its own
    // here.
    if (first == "PRIVATE" && (second == "M4ROOT" || second == "XDROOT"))
        return CardHint::Sony;
    // The length test comes before `substr` and fixes the number of digits: "REEL_0001" passes,
    // "REEL_1" does not.
    if ((first == "CRM" || first == "XFVC") && second && second->size() == 9 && second->starts_with("REEL_") &&
        all_digits(second->substr(5)))
        return CardHint::Canon;
    if (first == "CONTENTS" && second &&
        (*second == "CLIPS" || (second->size() == 8 && second->starts_with("CLIPS") && all_digits(second->substr(5)))))
        return CardHint::Canon;
    if (first == "CONTENTS" && second == "VIDEO")
        return CardHint::Panasonic;
    if (first == "DCIM" && second)
        return dcim_folder_hint(*second);
    if (first.ends_with(".RDM") || first.ends_with(".RDC"))
        return CardHint::Red;
    return std::nullopt;
}

// Upper-cases the name itself, so callers may pass it as it stands on the card.
std::optional<CardHint> dcim_folder_hint(std::string_view raw_name)
{
    auto name = ascii_upper(raw_name);
    if (name.size() < 4)
        return std::nullopt;
    if (name.starts_with("DJI_") && name.size() > 4 && all_digits(std::string_view(name).substr(4)))
        return CardHint::Dji;
    // A DCF folder: a number from 100 to 999 and five characters the maker chose.
    if (name.size() != 8 || !all_digits(std::string_view(name).substr(0, 3)) || name[0] == '0')
        return std::nullopt;
    // Exactly five characters, since the name has eight; the indexes 3 and 4 below rely on it.
    // "100EOS5D" leaves "EOS5D", which is no table entry but passes the EOS rule.
    std::string_view suffix = std::string_view(name).substr(3);
    for (const auto& entry : kDcimSuffixes) {
        if (entry.suffix == suffix)
            return entry.maker;
    }
    auto model_char = [](char c) { return is_letter(c) || is_digit(c) || c == '_'; };
    if (suffix.starts_with("EOS") && model_char(suffix[3]) && model_char(suffix[4]))
        return CardHint::Canon;
    if (suffix.starts_with("FUJI") && is_digit(suffix[4]))
        return CardHint::Fujifilm;
    return std::nullopt;
}

CardHint media_files_hint(const std::filesystem::path& root, const std::vector<std::string>& files)
{
    return media_files_hint(root, files, &camera_metadata::read_brand);
}

CardHint media_files_hint(const std::filesystem::path& root, const std::vector<std::string>& files,
                          const BrandReader& read_brand)
{
    // The views point into `files`, which outlives the vote, so no path is copied.
    const std::vector<std::string_view> views(files.begin(), files.end());
    return media_files_hint(root, views, read_brand);
}

CardHint media_files_hint(const std::filesystem::path& root, std::span<const std::string_view> files)
{
    return media_files_hint(root, files, &camera_metadata::read_brand);
}

CardHint media_files_hint(const std::filesystem::path& root, std::span<const std::string_view> files,
                          const BrandReader& read_brand)
{
    return media_files_hint(root, [files](const PathVisitor& visit) {
        for (const auto path : files)
            visit(path);
    }, read_brand);
}

CardHint media_files_hint(const std::filesystem::path& root, const PathSource& files)
{
    return media_files_hint(root, files, &camera_metadata::read_brand);
}

CardHint media_files_hint(const std::filesystem::path& root, const PathSource& files, const BrandReader& read_brand)
{
    // Ordered by folder, then extension, so the read budget is always spent on the same files.
    // The groups hold views of `files`: a card's vote copies no path.
    using Group = std::vector<std::string_view>;
    std::map<std::pair<std::string, std::string>, Group> groups;
    // A card lists a folder's files together: the groups of the folder met last are remembered
    // by the extension's bytes (none: not media), so a file costs no lookup in the map.
    std::string_view last_folder;
    // The pointers stay good while groups are added, because a std::map never moves its elements.
    std::vector<std::pair<std::string_view, Group*>> folder_groups;
    files([&](std::string_view path) {
        auto slash = path.rfind('/');
        const auto folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
        const auto raw_extension = extension_bytes(path);
        if (folder_groups.empty() || folder != last_folder) {
            // A folder met again later costs only new lookups: its groups are still in the map and
            // go on growing.
            last_folder = folder;
            folder_groups.clear();
        }
        // Matched by the bytes as they stand, so "mov" and "MOV" get an entry each, but both point
        // to the one group under "MOV".
        auto known = std::ranges::find(folder_groups, raw_extension, &std::pair<std::string_view, Group*>::first);
        if (known == folder_groups.end()) {
            auto ext = extension(path);
            // A null group is remembered too, so a folder full of other files has each extension
            // judged once.
            Group* group = media_extension(ext) ? &groups[{std::string(folder), std::move(ext)}] : nullptr;
            known = folder_groups.insert(folder_groups.end(), {raw_extension, group});
        }
        if (known->second)
            known->second->push_back(path);
    });

    std::optional<CardHint> card;
    bool conflict = false;
    // Shared by the whole card. Once it is spent, later groups are judged by extension, folder and
    // names alone.
    int budget = kMetadataReadBudget;
    for (auto& [key, paths] : groups) {
        const auto& [folder, ext] = key;

        std::optional<CardHint> answer;
        bool undecidable = false;
        if (camera_metadata::supported(ext)) {
            put_samples_in_place(paths);
            for (auto position : sample_positions(paths.size())) {
                if (budget == 0)
                    break;
                // Counted before the read, so a file that yields no brand uses up the budget as
                // well.
                --budget;
                std::filesystem::path file(paths[position]);
                auto brand = read_brand(file.is_absolute() ? file : root / file, ext);
                if (!brand)
                    continue;
                // Canon in the first sample and Sony in the middle one end the vote, while a
                // sample without a brand was skipped above and contradicts nothing.
                if (*brand == CardHint::Unknown || (answer && *answer != *brand))
                    undecidable = true;
                answer = *brand;
            }
        }
        // A file that names two makers, or two files of one folder and format that disagree,
        // leave nothing to trust on this card.
        if (undecidable)
            return CardHint::Unknown;

        // Each weaker source is asked only while there is no answer. An MP4 group in
        // "DCIM/100MSDCF" without a brand gets nothing from its extension and Sony from its
        // folder.
        if (!answer)
            answer = extension_hint(ext);
        if (!answer)
            answer = path_hint(ascii_upper(folder));
        if (!answer && names_dji_clip(paths))
            answer = CardHint::Dji;
        // A group without evidence abstains rather than making the card Unknown.
        if (!answer)
            continue;
        // The flag is never cleared, since `card` is overwritten below: Canon, Sony, Sony is still
        // a conflict though the last two agree.
        if (card && *card != *answer)
            conflict = true;
        card = answer;
    }
    // Unknown covers both a disagreement and a card where no group had an answer, including one
    // with no media files.
    return conflict || !card ? CardHint::Unknown : *card;
}

}  // namespace kelvarin::core::device::camera
