/*
 * Checks how a camera maker is read out of a file's own bytes: the Make field of JPEG and
 * TIFF-based photos, and the atoms of movies. Most cases build the bytes with fixture helpers,
 * write them to a temporary file and pass them through read_brand, whose answer is compared as
 * text. The text rules of make_hint, the list of supported extensions and the strict atom splitter
 * slice_atoms are tried directly, without files.
 */
#include "core/device/camera_metadata.hpp"
#include "core/device/movie_atoms.hpp"

#include "support/media_fixtures.hpp"
#include "support/test_support.hpp"

using namespace kelvarin::core::device::camera_metadata;
using namespace kelvarin::testing;
using kelvarin::models::CardHint;
using kelvarin::models::card_hint_text;

namespace {

// "none" stands for an empty optional, meaning no maker was found. It differs from "unknown", the
// text of CardHint::Unknown, which a movie naming two makers gives.
std::string metadata_hint_text(std::optional<CardHint> hint) { return hint ? std::string(card_hint_text(*hint)) : "none"; }

TEST(MakeHint, NamesAKnownMakerFollowedByAnEndSpaceOrComma)
{
    // The maker's name must open the trimmed text and end at a word boundary, in either letter
    // case. "SONY," passes because a comma follows, while "SONYX" and "REDCODE" fail because the
    // word runs on.
    const std::pair<const char*, const char*> cases[] = {
        {"Canon", "canon"},
        {"NIKON CORPORATION", "nikon"},
        {"RICOH IMAGING COMPANY, LTD.", "ricoh"},
        {"  sony\t", "sony"},
        {"SONY,", "sony"},
        {"REDCODE", "none"},
        {"SONYX", "none"},
        {"OM Digital Solutions", "olympus"},
        {"OM SYSTEM", "olympus"},
        {"Phase One A/S", "phaseone"},
        {"\xE3\x80\x80" "DJI\xE3\x80\x80", "dji"},   // ideographic spaces are trimmed too
        {"Apple", "none"},
        {"", "none"},
        {"Canon\xFF", "none"},                        // not UTF-8
    };
    for (const auto& [text, maker] : cases)
        EXPECT_EQ(metadata_hint_text(make_hint(text)), maker) << text;
}

TEST(CameraMetadata, SupportsMoviesAndExifFormatsOnly)
{
    for (auto ext : {"MP4", "MOV", "CR3", "CRM", "JPG", "TIF", "DNG", "CR2", "NEF", "NRW", "ARW", "ORF", "PEF", "RW2",
                     "JPEG", "TIFF"})
        EXPECT_TRUE(supported(ext)) << ext;
    // The lower-case "jpg" is refused: the lookup is case-sensitive, so callers must pass the
    // extension already in upper case.
    for (auto ext : {"MXF", "MTS", "HEIC", "R3D", "jpg", ""})
        EXPECT_FALSE(supported(ext)) << ext;
}

class ReadBrand : public ::testing::Test {
protected:
    // The extension goes to read_brand as its own argument, so each call has to name the format
    // that its bytes are in.
    std::string brand_of(const std::string& name, std::string_view bytes, std::string_view ext)
    {
        write_file(dir_ / name, bytes);
        return metadata_hint_text(read_brand(dir_ / name, ext));
    }
    TempDir dir_;
};

TEST_F(ReadBrand, ReadsTheExifMakeOfPhotosAndTiffRaws)
{
    EXPECT_EQ(brand_of("a.jpg", jpeg_with_make("Canon"), "JPG"), "canon");
    EXPECT_EQ(brand_of("b.arw", tiff_with_make("SONY"), "ARW"), "sony");
    EXPECT_EQ(brand_of("c.jpg", jpeg_with_make(std::nullopt), "JPG"), "none");
    EXPECT_EQ(brand_of("d.jpg", jpeg_with_make("Apple"), "JPG"), "none");
    EXPECT_EQ(brand_of("e.jpg", "not an image at all", "JPG"), "none");
    // A Make field longer than a maker's usual few words is read whole.
    EXPECT_EQ(brand_of("h.nef", tiff_with_make("NIKON CORPORATION, " + std::string(300, 'n')), "NEF"), "nikon");
    // The same name after 300 other characters gives nothing, since a maker counts only at the
    // start of the field.
    EXPECT_EQ(brand_of("i.nef", tiff_with_make(std::string(300, 'n') + " NIKON"), "NEF"), "none");
    // The Make field must lie in the first 256 KiB the reader looks at.
    auto behind_padding = [](int segments) {
        std::string padding;
        // The length FFFF counts its own two bytes, leaving FFFD of payload, so a segment takes
        // 65,537 bytes with its marker. Two segments put the photo's data at offset 131,076,
        // inside the 262,144 bytes looked at; five put it at 327,687, beyond them.
        for (int i = 0; i < segments; ++i)
            padding += "\xFF\xE2\xFF\xFF" + std::string(0xFFFD, 'p');
        return "\xFF\xD8" + padding + jpeg_with_make("Canon").substr(2);
    };
    EXPECT_EQ(brand_of("f.jpg", behind_padding(2), "JPG"), "canon");
    EXPECT_EQ(brand_of("g.jpg", behind_padding(5), "JPG"), "none");
}

TEST_F(ReadBrand, WalksMovieAtomsForTheMaker)
{
    EXPECT_EQ(brand_of("a.mov", movie_with_make("Panasonic"), "MOV"), "panasonic");
    EXPECT_EQ(brand_of("b.mp4", movie_with_keyed_make("com.apple.quicktime.make", "GoPro"), "MP4"), "gopro");
    EXPECT_EQ(brand_of("c.mp4", movie_with_keyed_make("com.android.manufacturer", "DJI"), "MP4"), "dji");
    // The key decides, not the value: a maker's name stored under the model key is ignored.
    EXPECT_EQ(brand_of("d.mp4", movie_with_keyed_make("com.apple.quicktime.model", "Canon"), "MP4"), "none");
    EXPECT_EQ(brand_of("e.mp4", atom("ftyp", "isom") + atom("moov", atom("mvhd", std::string(100, '\0'))), "MP4"),
              "none");

    // Canon's own boxes inside a skip atom, and its UUID box.
    auto canon_box = atom("skip", atom("CNCV", "CanonCR3_001/00.09.00/00.00.00"));
    EXPECT_EQ(brand_of("f.cr3", atom("ftyp", "crx ") + atom("moov", canon_box), "CR3"), "canon");
    std::string uuid("\x85\xC0\xB6\x87\x82\x0F\x11\xE0\x81\x11\xF4\xCE\x46\x2B\x6A\x48", 16);
    EXPECT_EQ(brand_of("g.cr3", atom("ftyp", "crx ") + atom("moov", atom("uuid", uuid + "rest")), "CR3"), "canon");

    // A manu atom with a zero header and a language code before the text.
    auto manu = atom("manu", std::string("\0\0\0\0\x15\xC7", 6) + "Sony");
    // The text starts at offset 6 of the payload, after four header bytes and two of language
    // code.
    EXPECT_EQ(brand_of("h.mp4", atom("moov", atom("udta", manu)), "MP4"), "sony");
}

TEST_F(ReadBrand, AMovieNamingTwoMakersIsUnknown)
{
    // Each maker atom carries four zero bytes before its text. Two different makers make a
    // positive answer of "unknown", not an absent one, so a caller can tell a conflict from
    // silence.
    auto both = atom("moov", atom("udta", atom("\xA9mak", be32_bytes(0) + "Sony") + atom("\xA9mak", be32_bytes(0) + "Canon")));
    EXPECT_EQ(brand_of("a.mp4", both, "MP4"), "unknown");
}

TEST_F(ReadBrand, MalformedOrOversizedMoviesGiveNothingEvenAfterAMaker)
{
    // This valid movie comes first in the broken files below, so "none" there shows that a later
    // fault discards a maker already found.
    auto made = movie_with_make("Nikon");
    // A truncated atom after the maker was noted.
    EXPECT_EQ(brand_of("a.mp4", made + be32_bytes(400) + "free", "MP4"), "none");
    // An atom size smaller than its header.
    EXPECT_EQ(brand_of("b.mp4", made + be32_bytes(4) + "free", "MP4"), "none");
    // Nine levels of udta nesting.
    std::string deep = atom("\xA9mak", be32_bytes(0) + "Nikon");
    for (int i = 0; i < 9; ++i)
        deep = atom("udta", deep);
    EXPECT_EQ(brand_of("c.mp4", atom("moov", deep), "MP4"), "none");
    // More than 512 atom headers.
    std::string many;
    for (int i = 0; i < 513; ++i)
        many += atom("free", "");
    EXPECT_EQ(brand_of("d.mp4", made + many, "MP4"), "none");
    // A large mdat is passed over without being read; a 64-bit size is understood.
    std::string large = be32_bytes(1) + "mdat" + be32_bytes(0) + be32_bytes(16 + 500000) + std::string(500000, '\0');
    // A 32-bit size of 1 says that the real size follows the type as 64 bits: 16 header bytes plus
    // 500,000 of content. The maker sits behind all of it, so it is found only if the skip lands
    // exactly.
    EXPECT_EQ(brand_of("e.mp4", large + made, "MP4"), "nikon");
    // A size of zero reaches the end of the file.
    EXPECT_EQ(brand_of("f.mp4", made + be32_bytes(0) + "mdat" + std::string(10, '\0'), "MP4"), "nikon");
}

TEST_F(ReadBrand, LinksAndOtherKindsAreNotRead)
{
    write_file(dir_ / "real.jpg", jpeg_with_make("Canon"));
    std::filesystem::create_symlink(dir_ / "real.jpg", dir_ / "link.jpg");
    // The target alone would give "canon", so "none" shows that the link was not followed.
    EXPECT_EQ(metadata_hint_text(read_brand(dir_ / "link.jpg", "JPG")), "none");
    EXPECT_EQ(metadata_hint_text(read_brand(dir_.path(), "JPG")), "none");
    EXPECT_EQ(metadata_hint_text(read_brand(dir_ / "missing.jpg", "JPG")), "none");
}

TEST(SliceAtoms, AcceptsOnlyAnExactRunOfAtoms)
{
    auto two = slice_atoms(atom("keys", "ab") + atom("ilst", ""));
    ASSERT_TRUE(two);
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[0].first, "keys");
    EXPECT_EQ((*two)[0].second, "ab");
    // Empty input is a valid run of no atoms, so it gives an empty list and not a failure.
    EXPECT_TRUE(slice_atoms("")->empty());
    EXPECT_FALSE(slice_atoms(atom("keys", "ab") + "xyz"));
    // A size of zero is refused here, although read_brand accepts it for an atom that reaches the
    // end of the file.
    EXPECT_FALSE(slice_atoms(be32_bytes(0) + "keys"));
    std::string many;
    for (int i = 0; i < 513; ++i)
        many += atom("free", "");
    EXPECT_FALSE(slice_atoms(many));
}

}  // namespace
