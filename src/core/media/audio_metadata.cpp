#include "core/media/audio_metadata.hpp"

#include "platform/syscalls.hpp"
#include "platform/unique_fd.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tdebuglistener.h>
#include <taglib/tiostream.h>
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

// The audio library reads through this stream, over a descriptor we opened ourselves: the
// library's own open blocks on a FIFO (or a device) that carries an audio name, and follows
// links. Read-only: every writing call is a no-op.
class DescriptorStream : public TagLib::IOStream {
public:
    DescriptorStream(platform::UniqueFd fd, const std::filesystem::path& path) : fd_(std::move(fd)), name_(path.c_str()) {}

    TagLib::FileName name() const override { return name_.c_str(); }   // the library picks the format by its extension
    TagLib::ByteVector readBlock(unsigned long length) override
    {
        TagLib::ByteVector bytes(static_cast<unsigned int>(std::min<unsigned long>(length, kMaxBlock)), '\0');
        unsigned int filled = 0;
        while (filled < bytes.size()) {
            ssize_t got = platform::sys().pread(fd_.get(), bytes.data() + filled, bytes.size() - filled, position_ + filled);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            filled += static_cast<unsigned int>(got);
        }
        bytes.resize(filled);
        position_ += filled;
        return bytes;
    }
    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return fd_.get() >= 0; }
    void seek(long offset, Position from) override
    {
        long base = from == Beginning ? 0 : from == Current ? static_cast<long>(position_) : length();
        position_ = std::max<off_t>(0, base + offset);
    }
    long tell() const override { return static_cast<long>(position_); }
    long length() override
    {
        struct stat info {};
        return platform::sys().fstat(fd_.get(), &info) == 0 ? static_cast<long>(info.st_size) : 0;
    }
    void truncate(long) override {}

private:
    // The library asks for whole frames or tags; a damaged length field must not make it
    // allocate gigabytes at once.
    static constexpr unsigned long kMaxBlock = 64 * 1024 * 1024;
    platform::UniqueFd fd_;
    std::string name_;
    off_t position_ = 0;
};

}  // namespace

std::optional<AudioFacts> read_audio_facts(const std::filesystem::path& path)
{
    silence_library();
    // Non-blocking, so a FIFO or device named like audio cannot hang the open; only a regular
    // file is handed on.
    platform::UniqueFd fd(platform::sys().openat(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0));
    struct stat info {};
    if (fd.get() < 0 || platform::sys().fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    DescriptorStream stream(std::move(fd), path);
    TagLib::FileRef file(&stream, true, TagLib::AudioProperties::Average);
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
