/*
 * Turns three configurable extension lists into a lookup from extension to media kind, and
 * recognises sidecars and system clutter by name. Lists come from the built-in tables or from
 * JSON, which is checked for shape only. normalized then cleans the entries and refuses conflicts,
 * and compile runs it before filling the classifier's sets. The map's lists may therefore hold
 * unchecked text, while a compiled classifier holds clean, lower-case extensions.
 */
#include "core/media/classify.hpp"

#include "core/encoding/ascii_text.hpp"
#include "core/encoding/utf8_text.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace kelvarin::core {

namespace {

constexpr std::array<std::string_view, 14> kBuiltinVideo = {
    "mp4", "mov", "mxf", "avi", "mts", "m2ts", "m4v", "mpg", "mpeg", "braw", "r3d", "crm", "insv", "360"};
constexpr std::array<std::string_view, 21> kBuiltinPhoto = {
    "jpg", "jpeg", "png", "heic", "heif", "dng", "arw", "cr2", "cr3", "crw", "nef",
    "nrw", "raf", "orf", "rw2", "pef", "gpr", "tif", "tiff", "webp", "insp"};
constexpr std::array<std::string_view, 9> kBuiltinAudio = {
    "wav", "mp3", "aac", "m4a", "flac", "ogg", "wma", "aif", "aiff"};

// Lower case without a dot, because is_sidecar_ext compares exactly; normalize_group passes it
// entries that are already lower-cased.
constexpr std::array<std::string_view, 9> kSidecarExtensions = {
    "xml", "xmp", "srt", "lrf", "lrv", "thm", "cpi", "bdm", "mpl"};

// Compared with the name's Unicode lower-case form.
constexpr std::array<std::string_view, 6> kJunkDirectories = {
    ".trashes", ".fseventsd", "$recycle.bin", ".spotlight-v100", ".temporaryitems", "system volume information"};
constexpr std::array<std::string_view, 4> kJunkFiles = {".apdisk", "desktop.ini", ".ds_store", "thumbs.db"};

// Bounds what one request can make the scanner hash and compare; counted as received, before
// duplicates are dropped, so a padded list cannot slip past.
constexpr std::size_t kMaxPerList = 128;
constexpr std::size_t kMaxTotal = 256;
constexpr std::size_t kMaxExtensionBytes = 32;

// In the same order as the list pointers in from_json, which pairs the two by index.
constexpr std::string_view kListKeys[] = {"video", "photo", "audio"};

// One element that is not a string fails the whole list; no partial list is returned.
Result<std::vector<std::string>> read_list(const Json& value)
{
    if (!value.is_array())
        return AppError::json(fmt::format("invalid type: {}, expected a sequence", describe_json_value(value)));
    std::vector<std::string> entries;
    entries.reserve(value.size());
    for (const auto& element : value)
        entries.push_back(TRY(read_json_as<std::string>(element)));
    return entries;
}

// The entry as an extension: trimmed of Unicode white space, one leading dot dropped, 1 to 32
// ASCII letters or digits, lower-cased; none when it is not one.
std::optional<std::string> extension_of(std::string_view entry)
{
    // Bytes that are not valid UTF-8 make the entry invalid rather than being repaired.
    auto decoded = decode_utf8(entry);
    if (!decoded)
        return std::nullopt;
    // " .MP4 " becomes "mp4", while "..mp4" is refused: only one dot is dropped and the second is
    // no letter or digit.
    std::u32string_view text = trim_unicode_white_space(*decoded);
    if (text.starts_with(U'.'))
        text.remove_prefix(1);
    // The size counts code points here, which equals bytes for every entry that passes the ASCII
    // check below.
    if (text.empty() || text.size() > kMaxExtensionBytes)
        return std::nullopt;
    std::string extension;
    for (char32_t c : text) {
        if (c >= U'A' && c <= U'Z')
            c = c - U'A' + U'a';
        else if (!((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')))
            return std::nullopt;
        extension.push_back(static_cast<char>(c));
    }
    return extension;
}

// Whether the Unicode lower-case form of `name` is in `table`. An ASCII name that equals no
// entry in any ASCII case cannot equal one in Unicode case either (a Turkic locale only turns
// its I into the dotless ı, which no entry holds): every card file is judged, so those names
// skip the full mapping.
template <std::size_t N>
bool lower_case_is_one_of(std::string_view name, const std::array<std::string_view, N>& table)
{
    if (is_ascii(name) && std::ranges::none_of(table, [&](std::string_view entry) { return ascii_equal_ignoring_case(name, entry); }))
        return false;
    return std::ranges::find(table, unicode_lower(name)) != table.end();
}

}  // namespace

bool is_sidecar_ext(std::string_view extension)
{
    return std::find(kSidecarExtensions.begin(), kSidecarExtensions.end(), extension) != kSidecarExtensions.end();
}

bool is_junk_dir(std::string_view name) { return lower_case_is_one_of(name, kJunkDirectories); }

bool is_junk_file(std::string_view name)
{
    // The prefix alone decides, whatever follows: "._CLIP.MP4" is junk although its extension is a
    // video one.
    if (name.starts_with("._"))
        return true;
    return lower_case_is_one_of(name, kJunkFiles);
}

std::vector<std::string> owned_extensions(std::span<const std::string_view> table)
{
    return {table.begin(), table.end()};
}

MediaExtensionMap MediaExtensionMap::defaults()
{
    return {owned_extensions(kBuiltinVideo), owned_extensions(kBuiltinPhoto), owned_extensions(kBuiltinAudio)};
}

Result<MediaExtensionMap> MediaExtensionMap::from_json(const Json& value)
{
    // Starting from the defaults is what gives a missing key or trailing list its built-in value.
    // A list that is present replaces the built-in one entirely, so an empty array leaves that
    // kind without extensions.
    auto map = defaults();
    std::vector<std::string>* lists[] = {&map.video, &map.photo, &map.audio};
    if (value.is_object()) {
        for (std::size_t i = 0; i < 3; ++i) {
            auto it = value.find(std::string(kListKeys[i]));
            // A key that is present with null is not treated as missing: read_list refuses it
            // because it is no array.
            if (it != value.end())
                *lists[i] = TRY(read_list(*it));
        }
        return map;
    }
    if (value.is_array()) {
        if (value.size() > 3)
            return AppError::json(fmt::format(
                "invalid length {}, expected struct MediaExtensionMap with at most 3 elements", value.size()));
        // Lists are matched by position: an array of two sets video and photo, and audio keeps the
        // defaults.
        for (std::size_t i = 0; i < value.size(); ++i)
            *lists[i] = TRY(read_list(value[i]));
        return map;
    }
    return AppError::json(
        fmt::format("invalid type: {}, expected struct MediaExtensionMap", describe_json_value(value)));
}

Result<MediaExtensionMap> MediaExtensionMap::from_json_text(std::string_view text)
{
    auto value = TRY(parse_json_strict(text));
    return from_json(value);
}

OrderedJson MediaExtensionMap::to_json() const
{
    OrderedJson object = OrderedJson::object();
    object["video"] = video;
    object["photo"] = photo;
    object["audio"] = audio;
    return object;
}

Result<std::vector<std::string>> normalize_group(std::string_view label,
                                                 const std::vector<std::string>& entries,
                                                 std::map<std::string, std::string>& seen)
{
    std::vector<std::string> result;
    for (const auto& entry : entries) {
        auto valid = extension_of(entry);
        if (!valid)
            return AppError::other("媒体扩展名无效，只能使用 1–32 位英文字母或数字");
        auto extension = std::move(*valid);
        // Tested after clean-up, so ".XML" is caught as "xml" too.
        if (is_sidecar_ext(extension))
            return AppError::other(fmt::format("媒体扩展名“{}”是固定 sidecar，不能改成独立媒体", extension));
        // Must come before the lookup in seen, which also holds what this list has already
        // accepted. "mp4" and ".MP4" in the video list give one entry; with the tests swapped, the
        // repeat would be reported as a clash of the list with itself.
        if (std::find(result.begin(), result.end(), extension) != result.end())
            continue;
        // With "mp4" accepted for video, the same entry in the photo list fails with both labels
        // in the message.
        if (auto earlier = seen.find(extension); earlier != seen.end())
            return AppError::other(
                fmt::format("媒体扩展名“{}”同时属于{}和{}", extension, earlier->second, label));
        seen.emplace(extension, std::string(label));
        result.push_back(std::move(extension));
    }
    return result;
}

Result<MediaExtensionMap> MediaExtensionMap::normalized() const
{
    // Two lists of 128 just fit the total of 256; one more entry in the third is refused.
    if (video.size() > kMaxPerList || photo.size() > kMaxPerList || audio.size() > kMaxPerList ||
        video.size() + photo.size() + audio.size() > kMaxTotal)
        return AppError::other("媒体扩展名数量过多");
    // Shared by the three calls below, which is how a clash between lists is found. Their order
    // decides which label is named first.
    std::map<std::string, std::string> seen;
    MediaExtensionMap result;
    result.video = TRY(normalize_group("视频", video, seen));
    result.photo = TRY(normalize_group("照片", photo, seen));
    result.audio = TRY(normalize_group("录音", audio, seen));
    return result;
}

Result<MediaClassifier> MediaExtensionMap::compile() const
{
    // Validating here means that no extension can be in two sets, so the order of the tests in
    // classify does not affect the answer.
    auto lists = TRY(normalized());
    MediaClassifier classifier;
    classifier.video_ = {lists.video.begin(), lists.video.end()};
    classifier.photo_ = {lists.photo.begin(), lists.photo.end()};
    classifier.audio_ = {lists.audio.begin(), lists.audio.end()};
    return classifier;
}

// The caller has to lower-case the extension and drop its dot: the sets hold "mp4", so "MP4" or
// ".mp4" finds nothing.
std::optional<models::MediaKind> MediaClassifier::classify(std::string_view lowercase_extension) const
{
    std::string key(lowercase_extension);
    if (video_.contains(key))
        return models::MediaKind::Video;
    if (photo_.contains(key))
        return models::MediaKind::Photo;
    if (audio_.contains(key))
        return models::MediaKind::Audio;
    return std::nullopt;
}

}  // namespace kelvarin::core
