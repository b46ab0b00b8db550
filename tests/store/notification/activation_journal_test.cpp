/*
 * Checks the journal of notification activations: creating its file, acknowledging rows up to an
 * id, and numbering. The helpers open a new connection for each call, so what they read has to
 * have reached the file.
 */
#include "store/notification/activation_journal.hpp"

#include "support/test_support.hpp"

using namespace kelvarin;
using namespace kelvarin::store;
using namespace kelvarin::testing;
namespace fs = std::filesystem;

namespace {

class Journal : public ::testing::Test {
protected:
    // The fixture does not create `nested`, so initialize has to cope with a missing parent
    // directory.
    fs::path path() const { return dir_ / "nested" / std::string(kActivationJournalName); }

    std::vector<std::int64_t> ids()
    {
        auto connection = ActivationJournal::connect(path()).value();
        std::vector<std::int64_t> found;
        auto rows = ActivationJournal::read_pending(connection);
        EXPECT_OK(rows);
        for (const auto& row : *rows)
            found.push_back(row.id);
        return found;
    }

    void insert(int count)
    {
        auto connection = ActivationJournal::connect(path()).value();
        for (int i = 0; i < count; ++i)
            ASSERT_OK(ActivationJournal::insert(connection, "k" + std::to_string(i)));
    }

    TempDir dir_;
};

TEST_F(Journal, AcknowledgesExistingRowsOnlyAndNeverCreatesTheFile)
{
    // Zero and negative ids succeed without a file, while 5 needs one and fails without creating
    // it.
    EXPECT_OK(ActivationJournal::ack_existing_through(path(), 0));
    EXPECT_OK(ActivationJournal::ack_existing_through(path(), -3));
    auto missing = ActivationJournal::ack_existing_through(path(), 5);
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.error().code(), "db");
    EXPECT_FALSE(fs::exists(path()));

    ActivationJournal journal(path());
    ASSERT_OK(journal.initialize());
    EXPECT_TRUE(journal.initialized());
    EXPECT_TRUE(ids().empty());
    insert(8);
    {
        auto connection = ActivationJournal::connect(path()).value();
        // Leaves gaps in the ids: acknowledging through 5 takes 3 and 5 and keeps 8.
        ASSERT_OK(connection.execute("DELETE FROM notification_activations WHERE id NOT IN (3, 5, 8)"));
    }
    ASSERT_OK(ActivationJournal::ack_existing_through(path(), 5));
    EXPECT_EQ(ids(), std::vector<std::int64_t>{8});
}

TEST_F(Journal, IdsAreNeverHandedOutTwice)
{
    ActivationJournal journal(path());
    ASSERT_OK(journal.initialize());
    insert(3);
    ASSERT_OK(ActivationJournal::clear_existing(path()));
    // Ids 1 to 3 were used before the clear, so the next row gets 4, not 1.
    insert(1);
    EXPECT_EQ(ids(), std::vector<std::int64_t>{4});
}

}  // namespace
