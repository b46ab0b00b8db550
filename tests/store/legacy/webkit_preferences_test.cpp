/*
 * Builds small SQLite local-storage files under a web view root and checks which preferences are
 * read out of them. Files lie at different depths and carry chosen modification times, because
 * values are merged key by key with the newest file winning. Values are stored as UTF-16LE blobs
 * and come back as UTF-8. The result also says whether it is complete, which an unreadable
 * database makes false.
 */
#include "store/legacy/webkit_preferences.hpp"

#include "store/catalogue/sqlite.hpp"
#include "support/test_support.hpp"

#include <chrono>

using namespace kelvarin;
using namespace kelvarin::testing;
using namespace kelvarin::store::legacy;
namespace fs = std::filesystem;

namespace {

// Writes each code unit low byte first whatever the host's byte order, with no byte order mark or
// terminator: u"B" (0x0042) becomes the bytes 42 00. Surrogates are not checked, which lets a test
// store an unpaired one.
std::string utf16le(std::u16string_view text)
{
    std::string bytes;
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// A local-storage database as the web view writes it, made `age` ago.
void write_storage(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& items,
                   std::chrono::minutes age)
{
    fs::create_directories(path.parent_path());
    {
        // The enclosing block closes the connection before the file's time is set below.
        auto db = store::Connection::open(path, store::OpenMode::ReadWriteCreate);
        ASSERT_OK(db);
        ASSERT_OK(db->execute_batch("CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE PRIMARY KEY NOT NULL, "
                                    "value BLOB NOT NULL ON CONFLICT FAIL)"));
        for (const auto& [key, value] : items) {
            // The cast stores the bound bytes as a blob, not as text. A new statement is prepared
            // for each item, so none has to be reset.
            auto insert = db->prepare("INSERT INTO ItemTable VALUES (?1, CAST(?2 AS BLOB))");
            ASSERT_OK(insert);
            ASSERT_OK(insert->bind_all(key, value));
            ASSERT_OK(insert->step());
        }
    }
    // Must come last: the table and the inserts change the modification time, which would undo the
    // chosen age.
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

class WebkitPreferences : public ::testing::Test {
protected:
    fs::path root() const { return dir_ / "webview"; }
    TempDir dir_;
};

TEST_F(WebkitPreferences, TheNewestFileDecidesAndOnlyUsableKeysAreKept)
{
    // The older file. Its zh-TW loses to the en written below, while theme-mode and backup-dir
    // survive because the newer file has no such keys.
    write_storage(root() / "localstorage" / "http_127.0.0.1_4100.localstorage",
                  {{"app-lang", utf16le(u"zh-TW")}, {"theme-mode", utf16le(u"dark")}, {"backup-dir", utf16le(u"/媒体/备份")}},
                  std::chrono::minutes(60));
    write_storage(root() / "storage" / "a1" / "b2" / "LocalStorage" / "localstorage.sqlite3",
                  {{"app-lang", utf16le(u"en")},
                   {"slot:A001|64GB", utf16le(u"B")},
                   {"slot", utf16le(u"x")},
                   {"slotA", utf16le(u"x")},
                   {"theme", utf16le(u"light")},
                   {"last-parent-dir", "\x41\x00\x42"},                 // odd length: dropped
                   {"last-archive-dir", utf16le(u"\xD800")},            // unpaired surrogate: dropped
                   {"kelvarin-token", utf16le(u"secret")}},
                  std::chrono::minutes(1));
    // The newest file of all, yet its ja must not win: a name that is nothing but the suffix is
    // not read as a storage file.
    write_storage(root() / ".localstorage", {{"app-lang", utf16le(u"ja")}}, std::chrono::minutes(0));

    auto read = read_webkit_preferences(root());
    ASSERT_OK(read);
    // Dropped keys and undecodable values do not make the answer incomplete; only the database as
    // a whole counts.
    EXPECT_TRUE(read->complete);
    EXPECT_EQ(read->preferences, (std::map<std::string, std::string>{{"app-lang", "en"},
                                                                     {"theme-mode", "dark"},
                                                                     {"backup-dir", "/媒体/备份"},
                                                                     {"slot:A001|64GB", "B"}}));
}

TEST_F(WebkitPreferences, MissingOrEmptyStorageGivesNothingComplete)
{
    // The root itself does not exist yet, and that counts as nothing stored, not as an error.
    auto missing = read_webkit_preferences(root());
    ASSERT_OK(missing);
    EXPECT_TRUE(missing->preferences.empty());
    EXPECT_TRUE(missing->complete);

    write_storage(root() / "a.localstorage", {}, std::chrono::minutes(0));
    auto empty = read_webkit_preferences(root());
    ASSERT_OK(empty);
    EXPECT_TRUE(empty->preferences.empty());
    EXPECT_TRUE(empty->complete);
}

TEST_F(WebkitPreferences, DamagedDatabasesMakeTheAnswerIncompleteOrAnError)
{
    fs::create_directories(root());
    // With this as the only file there is nothing to return, so the read fails as a whole.
    write_file(root() / "broken.localstorage", std::string(2048, 'x'));
    auto only_broken = read_webkit_preferences(root());
    ASSERT_TRUE(only_broken.is_error());
    EXPECT_EQ(only_broken.error().code(), "db");

    // One readable file beside the broken one turns the error into a partial answer, marked by
    // complete being false.
    write_storage(root() / "good.localstorage", {{"theme-mode", utf16le(u"light")}}, std::chrono::minutes(0));
    auto mixed = read_webkit_preferences(root());
    ASSERT_OK(mixed);
    EXPECT_FALSE(mixed->complete);
    EXPECT_EQ(mixed->preferences, (std::map<std::string, std::string>{{"theme-mode", "light"}}));
}

}  // namespace
