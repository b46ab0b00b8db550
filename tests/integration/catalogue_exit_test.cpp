#include "store/catalogue/sqlite.hpp"
#include "support/bridge_client.hpp"
#include "support/program_process.hpp"
#include "support/test_support.hpp"

#include <csignal>
#include <filesystem>

using namespace kelvarin;
using namespace kelvarin::testing;

namespace {


// A clean exit leaves the catalogue whole in kelvarin.db: a backup of that file alone, or a
// write-ahead log lost afterwards, keeps everything.
TEST(CatalogueAtExit, ACleanExitLeavesEverythingInTheFileAlone)
{
    TempDir root;
    ProgramProcess program(root.path());
    auto address = program.wait_for_launch_address();
    ASSERT_FALSE(address.empty()) << program.errors();
    {
        BridgeSession page(address);
        auto created = page.invoke("create_project_group", {{"name", "客户 A"}});
        ASSERT_EQ(created.status, 200) << created.body.dump();
    }
    ASSERT_EQ(program.stop(SIGTERM), 0) << program.errors();

    const auto data = program.data_directory();
    std::filesystem::remove(data / "kelvarin.db-wal");
    std::filesystem::remove(data / "kelvarin.db-shm");
    auto connection = store::Connection::open(data / "kelvarin.db", store::OpenMode::ReadWrite);
    ASSERT_OK(connection);
    auto names = connection->prepare("SELECT name FROM project_groups");
    ASSERT_OK(names);
    ASSERT_TRUE(*names->step());
    EXPECT_EQ(*names->text(0), "客户 A");
}

}  // namespace
