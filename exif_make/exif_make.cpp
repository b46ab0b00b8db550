// The Make field of a photo's EXIF, read with the EXIF library (see kelvarin_exif_make.h).

#include "kelvarin_exif_make.h"

#include <cstring>
#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp>
#include <mutex>
#include <string>
#include <string_view>

namespace {

// The EXIF reader for the container the buffer starts with; none for any other buffer.
Exiv2::Image::AutoPtr exif_image_for(const Exiv2::byte* bytes, std::size_t size)
{
    Exiv2::BasicIo::AutoPtr io(new Exiv2::MemIo(bytes, static_cast<long>(size)));
    std::string_view head(reinterpret_cast<const char*>(bytes), size);
    if (head.starts_with(std::string_view("MM\0\x2A", 4)) || head.starts_with(std::string_view("II\x2A\0", 4)))
        return Exiv2::Image::AutoPtr(new Exiv2::TiffImage(io, false));
    if (head.starts_with("\xFF\xD8"))
        return Exiv2::Image::AutoPtr(new Exiv2::JpegImage(io, false));
    if (head.size() >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "WEBP")
        return Exiv2::Image::AutoPtr(new Exiv2::WebPImage(io));
    if (head.size() >= 12 && head.substr(4, 4) == "ftyp")
        return Exiv2::Image::AutoPtr(new Exiv2::BmffImage(io, false));
    return Exiv2::Image::AutoPtr();
}

}  // namespace

extern "C" int64_t kelvarin_exif_make(const unsigned char* bytes, size_t size, char* out, size_t out_size)
{
    if (!bytes)
        return -1;
    // The EXIF library keeps process-wide parser state and prints warnings on its own; one
    // read at a time, silenced, keeps scans on several threads safe and the log clean.
    static std::mutex exiv2_lock;
    static std::once_flag configured;
    std::lock_guard hold(exiv2_lock);
    std::call_once(configured, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::enableBMFF(true);
    });
    try {
        auto image = exif_image_for(bytes, size);
        if (!image.get())
            return -1;
        image->readMetadata();
        const auto& exif = image->exifData();
        auto make = exif.findKey(Exiv2::ExifKey("Exif.Image.Make"));
        if (make == exif.end() || make->typeId() != Exiv2::asciiString || make->size() == 0)
            return -1;
        auto text = make->value().toString();
        // An ASCII field may hold several NUL-separated strings; the maker is the first.
        text.resize(std::min(text.size(), text.find('\0')));
        if (out && text.size() < out_size)
            std::memcpy(out, text.c_str(), text.size() + 1);
        return static_cast<int64_t>(text.size());
    } catch (...) {
        return -1;
    }
}
