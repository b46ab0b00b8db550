#include "core/pipeline/planned_files.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kelvarin::core::pipeline {
namespace {

void expect_same(const PlannedFileView& read, const PlannedFile& given, std::size_t index)
{
    EXPECT_EQ(read.source, given.source);
    EXPECT_EQ(read.destination, given.destination);
    EXPECT_EQ(read.modified, given.modified);
    EXPECT_EQ(read.size, given.size);
    EXPECT_EQ(read.index, index);
}

// Every file reads back as it was given, whether its source is the end of its destination (stored
// once) or not, with or without a time (a time of zero included), and after the list grew.
TEST(PlannedFiles, EveryFileReadsBackAsGiven)
{
    const std::vector<PlannedFile> given = {
        {"DCIM/100/IMG_0001.JPG", "2026-01-02/A001/DCIM/100/IMG_0001.JPG", FileTime{1700000000, 123}, 4096},
        {"CLIP.MXF", "V/A001/CLIP__0123456789abcdef.MXF", std::nullopt, 0},
        {"a.mov", "a.mov", FileTime{0, 0}, 1},
        {"xa.mov", "a.mov", FileTime{-5, 999'999'999}, 2},
        {"a.mov", "CARD/xa.mov", std::nullopt, 3},
        {"", "", std::nullopt, 0},
        {std::string(70'000, 'p'), "R/" + std::string(70'000, 'p'), FileTime{1, 1}, 1ull << 40},
    };
    PlannedFiles files;
    for (const auto& file : given)
        files.push_back(file);
    ASSERT_EQ(files.size(), given.size());
    for (std::size_t i = 0; i < given.size(); ++i) {
        SCOPED_TRACE(i);
        expect_same(files[i], given[i], i);
    }
    std::size_t seen = 0;
    for (const auto file : files)
        expect_same(file, given[seen], seen), ++seen;
    EXPECT_EQ(seen, given.size());
}

// A new destination leaves the source and every other file as they were; the texts a caller
// borrowed stay where they are when the list is moved (a task keeps its job's list, results
// borrow its paths).
TEST(PlannedFiles, ANewDestinationChangesOnlyItsFileAndAMoveKeepsBorrowedTexts)
{
    PlannedFiles files{{"DCIM/IMG_1.JPG", "P/DCIM/IMG_1.JPG", std::nullopt, 1},
                       {"DCIM/IMG_2.JPG", "P/DCIM/IMG_2.JPG", std::nullopt, 2}};
    files.set_destination(0, "P/IMG_1__abc.JPG");
    files.set_destination(1, files[1].destination.substr(2));   // a text of the list itself
    EXPECT_EQ(files[0].source, "DCIM/IMG_1.JPG");
    EXPECT_EQ(files[0].destination, "P/IMG_1__abc.JPG");
    EXPECT_EQ(files[1].source, "DCIM/IMG_2.JPG");
    EXPECT_EQ(files[1].destination, "DCIM/IMG_2.JPG");

    const auto borrowed = files[0].destination;
    PlannedFiles kept = std::move(files);
    EXPECT_EQ(kept[0].destination.data(), borrowed.data());
    EXPECT_EQ(borrowed, "P/IMG_1__abc.JPG");
}

}  // namespace
}  // namespace kelvarin::core::pipeline
