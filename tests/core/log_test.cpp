/*
 * Checks that logging set up once serves loggers made before and after it, drops debug records,
 * and rotates the file. The test writes a few records, flushes both loggers, reads the file, then
 * overfills it.
 */
#include "core/log.hpp"

#include "support/test_support.hpp"

using namespace kelvarin::core;
using kelvarin::testing::TempDir;
using kelvarin::testing::read_file;

namespace {

TEST(Logging, InfoAndAboveReachTheFileWhichRotatesAtItsLimit)
{
    TempDir dir;
    auto early = log_target("kelvarin_lib::early");   // made before set-up: must gain the file too
    ASSERT_OK(init_logging({dir / "logs", "Kelvarin.log"}));
    auto log = log_target("kelvarin_lib::store::db");
    log->debug("debug-record");
    log->info("info-record");
    early->warn("early-record");
    log->flush();
    early->flush();
    auto text = read_file(dir / "logs" / "Kelvarin.log");
    EXPECT_EQ(text.find("debug-record"), std::string::npos);
    EXPECT_NE(text.find("[kelvarin_lib::store::db] [info] info-record"), std::string::npos);
    EXPECT_NE(text.find("early-record"), std::string::npos);
    EXPECT_NE(text.find("Z] ["), std::string::npos) << "timestamps are UTC";

    // Each line is at least 55 bytes, so 2,000 make at least 110,000 bytes, well past the 40,000
    // allowed below; only one older file may remain.
    for (int i = 0; i < 2000; ++i)
        log->info("filler record number {}", i);
    log->flush();
    EXPECT_LE(std::filesystem::file_size(dir / "logs" / "Kelvarin.log"), 40000u);
    EXPECT_TRUE(std::filesystem::exists(dir / "logs" / "Kelvarin.1.log"));
    EXPECT_FALSE(std::filesystem::exists(dir / "logs" / "Kelvarin.2.log"));
}

}  // namespace
