#include "core/media/audio_metadata.hpp"

#include <mutex>
#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tdebuglistener.h>
#include <taglib/wavfile.h>

namespace kelvarin::core::assets {

namespace {

// The audio library reports damaged files on standard error; a broken file is an ordinary
// answer here ("unreadable"), not something to print.
class SilentListener : public TagLib::DebugListener {
public:
    void printMessage(const TagLib::String&) override {}
};

void silence_library()
{
    static SilentListener listener;
    static std::once_flag once;
    std::call_once(once, [] { TagLib::setDebugListener(&listener); });
}

// The tag that speaks for the file: for WAV the ID3v2 tag when there is one, else its RIFF INFO
// list (the library's own answer for WAV holds only the former, and recorders write the latter).
const TagLib::Tag* primary_tag(TagLib::FileRef& file)
{
    if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file.file())) {
        if (wav->hasID3v2Tag())
            return wav->ID3v2Tag();
        if (wav->hasInfoTag())
            return wav->InfoTag();
        return nullptr;
    }
    return file.tag();
}

}  // namespace

std::optional<AudioFacts> read_audio_facts(const std::filesystem::path& path)
{
    silence_library();
    TagLib::FileRef file(path.c_str(), true, TagLib::AudioProperties::Average);
    if (file.isNull() || !file.file()->isValid())
        return std::nullopt;
    // A file in which the reader found no audio stream at all (no sample rate) is not a
    // recording of length zero but one it could not read.
    const TagLib::AudioProperties* properties = file.audioProperties();
    if (!properties || properties->sampleRate() <= 0)
        return std::nullopt;

    AudioFacts facts;
    if (const TagLib::Tag* tag = primary_tag(file)) {
        for (const auto& item : {tag->title(), tag->artist(), tag->album(), tag->genre()}) {
            if (item.isEmpty())
                continue;
            if (!facts.tag_text.empty())
                facts.tag_text += ' ';
            facts.tag_text += item.to8Bit(true);
        }
    }
    facts.duration_seconds = properties->lengthInMilliseconds() / 1000.0;
    return facts;
}

}  // namespace kelvarin::core::assets
