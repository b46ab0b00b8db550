/*
 * Sorts an asset by the words in its name, its extension and, for audio, its content.
 * classify_asset collects the name evidence first: two or more categories end as pending, an audio
 * extension passes on to classify_audio, and otherwise the name decides unless a graphics or LUT
 * format contradicts it. The format alone decides only when the name says nothing. Reasons are
 * string literals, so the views in a result stay valid.
 */
#include "core/media/asset_classification.hpp"

#include "core/media/audio_metadata.hpp"
#include "core/encoding/ascii_text.hpp"
#include "core/encoding/utf8_text.hpp"
#include "platform/syscalls.hpp"
#include "platform/unique_fd.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace kelvarin::core::assets {

namespace {

using std::string_view;

// The word lists are in lower case because has_word compares them as they stand with text that is
// already lowered.
constexpr std::array<string_view, 5> kLogoWords = {"logo", "标志", "標誌", "ロゴ", "brand mark"};
constexpr std::array<string_view, 7> kMusicWords = {"music", "音乐", "音樂", "bgm", "theme", "score", "音楽"};
constexpr std::array<string_view, 5> kSfxWords = {"sfx", "sound effect", "音效", "効果音", "fx_"};
constexpr std::array<string_view, 7> kGraphicsWords = {"graphic", "graphics", "图形", "圖形", "包装", "packaging", "グラフィック"};
constexpr std::array<string_view, 2> kLutWords = {"lut", "look up table"};
constexpr std::array<string_view, 4> kStillsWords = {"still", "reference", "参考", "參考"};
// Recording words belong to no category. They send an audio file to pending, since a recorded
// voice is neither music nor a sound effect whatever its length.
constexpr std::array<string_view, 8> kRecordingNameWords = {"recording", "recorder", "录音", "錄音",
                                                            "録音",      "interview", "采访", "採訪"};
constexpr std::array<string_view, 6> kRecordingTagWords = {"recording", "field", "interview", "录音", "錄音", "録音"};

// Formats are written without the dot and in lower case, the form lower_extension returns.
constexpr std::array<string_view, 10> kAudioFormats = {"wav", "mp3", "aac", "m4a", "ogg", "aif", "wma", "flac", "opus", "aiff"};
constexpr std::array<string_view, 7> kGraphicsFormats = {"ai", "mgt", "aep", "eps", "psd", "mogrt", "aegraphic"};
constexpr std::array<string_view, 4> kLutFormats = {"3dl", "mga", "cube", "look"};
constexpr std::array<string_view, 8> kStillFormats = {"png", "jpg", "tif", "jpeg", "tiff", "webp", "heic", "avif"};

// Both limits are inclusive: 15.0 seconds is still a sound effect and 60.0 is already music, while
// 30 seconds lies between them and stays pending.
constexpr double kLongestSoundEffect = 15.0;
constexpr double kShortestMusic = 60.0;

struct NameWords {
    AssetCategory category;
    std::span<const string_view> words;
};

// The order here is the order of name_evidence's result. The spans point at the static arrays
// above, so they never dangle.
const std::array<NameWords, 6> kNameWords = {{
    {AssetCategory::Logo, kLogoWords},
    {AssetCategory::Music, kMusicWords},
    {AssetCategory::Sfx, kSfxWords},
    {AssetCategory::Graphics, kGraphicsWords},
    {AssetCategory::Lut, kLutWords},
    {AssetCategory::Stills, kStillsWords},
}};

template <std::size_t N>
bool listed(const std::array<string_view, N>& list, string_view value)
{
    return std::ranges::find(list, value) != list.end();
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The last component of the path when it names an entry ("" for "..", "." or a bare root).
std::string last_name(const std::filesystem::path& path)
{
    std::string text = path.string();
    // Trailing slashes are dropped so that "a/logo.png/" still yields "logo.png". A lone "/" is
    // kept and then gives an empty name below.
    while (text.size() > 1 && text.ends_with('/'))
        text.pop_back();
    auto slash = text.rfind('/');
    std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
    return name == "." || name == ".." ? std::string() : name;
}

// The name without its last extension; a name whose only dot leads it is its own stem.
string_view stem_of(string_view name)
{
    // "a.b.wav" gives "a.b", while ".wav" is returned whole.
    auto dot = name.rfind('.');
    return dot == string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string lower_stem(const std::filesystem::path& path)
{
    auto name = last_name(path);
    auto stem = stem_of(name);
    // A stem that is not valid UTF-8 becomes empty and so gives no evidence; the extension is
    // checked separately and may still decide.
    return is_valid_utf8(stem) ? unicode_lower(stem) : std::string();
}

std::string lower_extension(const std::filesystem::path& path)
{
    auto name = last_name(path);
    auto dot = name.rfind('.');
    // ".png" has no extension by this rule, in step with stem_of, which treats the whole name as
    // the stem.
    if (dot == std::string::npos || dot == 0)
        return {};
    std::string ext = name.substr(dot + 1);
    if (!is_valid_utf8(ext))
        return {};
    // Lowering ASCII letters is enough, as the format lists hold nothing else.
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

AssetClassification pending(string_view reason) { return {AssetCategory::Pending, reason, std::nullopt}; }

// A recorder stopped mid-take leaves a RIFF header that promises more data than the file
// holds. Only the header and the length are needed to tell, so a long recording is never read
// into memory.
enum class WavCheck { Complete, Truncated, Unreadable };

WavCheck check_wav_length(const std::filesystem::path& path)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOFOLLOW refuses a
    // path whose last component is a symbolic link. Whatever else opens must still pass the
    // regular-file test below.
    platform::UniqueFd file(platform::sys().openat(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0));
    struct stat info {};
    if (file.get() < 0 || platform::sys().fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return WavCheck::Unreadable;
    char header[12];
    std::size_t filled = 0;
    // pread may return fewer bytes than asked for, so the loop goes on from `filled` until all 12
    // are there; an interrupted call is simply repeated.
    while (filled < sizeof header) {
        ssize_t got = platform::sys().pread(file.get(), header + filled, sizeof header - filled, static_cast<off_t>(filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return WavCheck::Unreadable;
        if (got == 0)
            return WavCheck::Complete;   // too short to be a RIFF file: the audio reader judges it
        filled += static_cast<std::size_t>(got);
    }
    string_view head(header, sizeof header);
    if (!head.starts_with("RIFF") || head.substr(8, 4) != "WAVE")
        return WavCheck::Complete;
    // Bytes 4 to 7 hold the size with the lowest byte first, so they are folded in from the last
    // one down: 24 08 00 00 in hex becomes 0x0824, or 2084.
    std::uint64_t riff_size = 0;
    for (int i = 3; i >= 0; --i)
        riff_size = (riff_size << 8) | static_cast<unsigned char>(header[4 + i]);
    // The stored size leaves out the 8 bytes of the "RIFF" mark and the size field itself. A
    // stored 2084 therefore needs a file of 2092 bytes: 2000 is truncated, while a longer file
    // passes. The sum is made in 64 bits, so a size near the 32-bit limit cannot wrap.
    return riff_size + 8 > static_cast<std::uint64_t>(info.st_size) ? WavCheck::Truncated : WavCheck::Complete;
}

// Tests run from cheap to costly: the name before the file is opened, then the header, then the
// full audio facts. `evidence` holds at most one category here, because classify_asset has already
// turned away the rest.
AssetClassification classify_audio(const std::filesystem::path& path, const std::string& ext,
                                   const std::vector<AssetCategory>& evidence)
{
    if (has_word(lower_stem(path), kRecordingNameWords))
        return pending("asset.pending.audioRecording");
    if (ext == "wav" && check_wav_length(path) != WavCheck::Complete)
        return pending("asset.pending.audioUnreadable");
    auto facts = read_audio_facts(path);
    if (!facts)
        return pending("asset.pending.audioUnreadable");
    if (has_word(unicode_lower(facts->tag_text), kRecordingTagWords))
        return pending("asset.pending.audioRecording");

    double seconds = facts->duration_seconds;
    AssetClassification by_length;
    if (seconds <= kLongestSoundEffect)
        by_length = {AssetCategory::Sfx, "asset.sfx.duration", seconds};
    else if (seconds >= kShortestMusic)
        by_length = {AssetCategory::Music, "asset.music.duration", seconds};
    else
        return pending("asset.pending.audioDurationAmbiguous");
    // The name may confirm the length but not overrule it: "music.wav" lasting 3 seconds is Sfx by
    // length and Music by name, so it goes to pending. A name that says Logo or Lut conflicts with
    // either length result.
    if (evidence.size() == 1 && evidence[0] != by_length.category)
        return pending("asset.pending.conflictingEvidence");
    return by_length;
}

}  // namespace

string_view filename_reason(AssetCategory category)
{
    switch (category) {
    case AssetCategory::Logo: return "asset.logo.filename";
    case AssetCategory::Music: return "asset.music.filename";
    case AssetCategory::Sfx: return "asset.sfx.filename";
    case AssetCategory::Graphics: return "asset.graphics.filename";
    case AssetCategory::Lut: return "asset.lut.filename";
    case AssetCategory::Stills: return "asset.stills.filename";
    // These two have no words in kNameWords, so a name cannot select them; they share the
    // unmatched key.
    case AssetCategory::Other:
    case AssetCategory::Pending: break;
    }
    return "asset.other.unmatched";
}

bool has_word(string_view lower_text, std::span<const string_view> words)
{
    for (auto word : words) {
        // Chinese and Japanese text puts no spaces between words, so a boundary test would miss
        // real matches there.
        if (!is_ascii(word)) {
            if (lower_text.find(word) != string_view::npos)
                return true;
            continue;
        }
        // A rejected hit does not end the search. In "logotype logo" the hit at 0 is followed by
        // "t" and fails, and the next one, at 9, ends the text and matches.
        for (auto at = lower_text.find(word); at != string_view::npos; at = lower_text.find(word, at + 1)) {
            // An underscore, a space or a byte of a non-ASCII character counts as a boundary, so
            // "client_logo_v2" holds the word "logo" but "logos" does not.
            bool open_before = at == 0 || !is_ascii_alnum(lower_text[at - 1]);
            auto end = at + word.size();
            bool open_after = end == lower_text.size() || !is_ascii_alnum(lower_text[end]);
            if (open_before && open_after)
                return true;
        }
    }
    return false;
}

std::vector<AssetCategory> name_evidence(const std::filesystem::path& path)
{
    auto stem = lower_stem(path);
    std::vector<AssetCategory> found;
    for (const auto& entry : kNameWords) {
        if (has_word(stem, entry.words))
            found.push_back(entry.category);
    }
    return found;
}

AssetClassification classify_asset(const std::filesystem::path& path)
{
    auto evidence = name_evidence(path);
    // Comes before any look at the format, so "logo_music.wav" is pending without being opened.
    if (evidence.size() >= 2)
        return pending("asset.pending.conflictingEvidence");
    auto ext = lower_extension(path);
    // Audio leaves here even when the name has evidence, because the content must agree with it.
    if (listed(kAudioFormats, ext))
        return classify_audio(path, ext, evidence);

    if (evidence.empty()) {
        if (listed(kGraphicsFormats, ext))
            return {AssetCategory::Graphics, "asset.graphics.format", std::nullopt};
        if (listed(kLutFormats, ext))
            return {AssetCategory::Lut, "asset.lut.format", std::nullopt};
        if (listed(kStillFormats, ext))
            return {AssetCategory::Stills, "asset.stills.format", std::nullopt};
        return {AssetCategory::Other, "asset.other.unmatched", std::nullopt};
    }
    // Exactly one category is left. "logo.png" becomes Logo, while "logo.psd" is pending because
    // psd is a graphics format.
    auto named = evidence[0];
    // A still image may be a logo or a reference picture; a project file of a graphics or
    // grading tool can only be what its format says.
    if ((listed(kGraphicsFormats, ext) && named != AssetCategory::Graphics) ||
        (listed(kLutFormats, ext) && named != AssetCategory::Lut))
        return pending("asset.pending.conflictingEvidence");
    return {named, filename_reason(named), std::nullopt};
}

}  // namespace kelvarin::core::assets
