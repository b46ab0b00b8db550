#pragma once
// What an audio file says about itself: the text of its primary tag and its length. Read with
// the audio library, the format chosen by the file's extension.

#include <filesystem>
#include <optional>
#include <string>

namespace kelvarin::core::assets {

struct AudioFacts {
    // Title, artist, album and genre of the primary tag (or the first tag), the present ones
    // joined by single spaces; empty for a file without tags.
    std::string tag_text;
    double duration_seconds = 0;
};

// None when the file is no regular file (links are not followed), cannot be opened or parsed as
// the format its extension names, or holds no audio stream the reader can find.
std::optional<AudioFacts> read_audio_facts(const std::filesystem::path& path);

}  // namespace kelvarin::core::assets
