#include "tasks/notification/notification_dispatcher.hpp"

#include "commands/notification/notification.hpp"
#include "shell/plugins/key_value_store.hpp"
#include "store/catalogue/db.hpp"
#include "store/notification/notification_outbox.hpp"
#include "support/notification_bus.hpp"
#include "support/test_support.hpp"

#include <condition_variable>
#include <ctime>
#include <gio/gio.h>
#include <mutex>
#include <thread>
#include <optional>

using namespace kelvarin;
using namespace kelvarin::commands;
using namespace kelvarin::tasks;
using kelvarin::testing::NotificationServer;
using kelvarin::testing::NotifyAnswer;
using kelvarin::testing::PrivateSessionBus;
using kelvarin::testing::SessionBusEnvironment;
using kelvarin::testing::TempDir;
using kelvarin::testing::write_file;

namespace fs = std::filesystem;

namespace {

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// One "process" of the application: its own ledger object, runtime, settings stores and
// connection to the notification server, over the data directory the test keeps.
struct Process {
    Process(const fs::path& data, const store::Db& db, std::chrono::milliseconds post_timeout)
        : stores(data),
          dispatcher{[this]() -> Result<core::OrderedJson> { return TRY(stores.open("settings.json"))->entries(); },
                     db,
                     std::make_shared<store::DispatchRuntime>(std::make_shared<store::DispatchLedger>(
                         data / store::kDispatchLedgerDirectoryName, "com.kelvarin.desktop")),
                     std::make_shared<platform::SystemNotifications>("Kelvarin", post_timeout), std::nullopt}
    {
    }
    shell::StoreRegistry stores;
    NotificationDispatcher dispatcher;
};

class NotificationDispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(data_);
        write_settings(R"({"appLang":"zh-CN","app":{}})");
        auto connection = store::init_db(data_);
        ASSERT_OK(connection);
        db_.emplace(connection.release_value());
    }

    void write_settings(std::string_view json) { write_file(data_ / "settings.json", json); }

    std::unique_ptr<Process> start(std::chrono::milliseconds post_timeout = std::chrono::seconds(10))
    {
        return std::make_unique<Process>(data_, *db_, post_timeout);
    }

    void add(std::string_view kind, std::string_view task, std::string_view state,
             std::optional<store::NotificationDetails> details = std::nullopt)
    {
        auto connection = db_->lock();
        ASSERT_OK(connection);
        const auto key = store::notification_event_key(kind, task, kind == "networkArchive" ? "2" : "1", state);
        ASSERT_OK(store::enqueue(**connection, key, kind, task, state, now(), details));
    }

    void add_copy_session(std::string_view id, std::string_view card_label)
    {
        auto connection = db_->lock();
        ASSERT_OK(connection);
        ASSERT_OK((*connection)->execute(
            "INSERT INTO copy_sessions (id,project_id,card_id,card_label,camera_slot,started_at,verify_mode) "
            "VALUES (?1,'p','c',?2,'A','2026-01-01T00:00:00Z','full')",
            id, card_label));
    }

    // status|last_error_code of every row, by key.
    std::vector<std::string> outbox()
    {
        std::vector<std::string> rows;
        auto connection = db_->lock();
        EXPECT_OK(connection);
        auto select = (*connection)->prepare("SELECT event_key||'|'||status||'|'||ifnull(last_error_code,'') FROM "
                                             "local_notification_outbox ORDER BY event_key");
        EXPECT_OK(select);
        while (*select->step())
            rows.push_back(*select->text(0));
        return rows;
    }

    TempDir dir_;
    fs::path data_ = dir_ / "data";
    std::optional<store::Db> db_;
};

class WithNotificationServer : public NotificationDispatch {
protected:
    PrivateSessionBus bus_{dir_.path()};
    SessionBusEnvironment environment_{bus_.address()};
    NotificationServer server_{bus_.address()};
};

TEST_F(WithNotificationServer, EveryRowIsPostedOnceAcrossARestart)
{
    add("fileCopy", "f1", "done");
    add_copy_session("c1", "A001");
    add("cardCopy", "c1", "done");
    {
        auto first = start();
        ASSERT_OK(process_outbox_batch(first->dispatcher));
        ASSERT_OK(process_outbox_batch(first->dispatcher));
    }
    auto second = start();
    ASSERT_OK(process_outbox_batch(second->dispatcher));
    ASSERT_OK(process_outbox_batch(second->dispatcher));

    const auto posted = server_.notifications();
    ASSERT_EQ(posted.size(), 2u);
    // Card rows are oldest-first by creation, then by key; both have the same second here.
    std::vector<std::string> titles{posted[0].summary, posted[1].summary};
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string>{"A001 拷卡完成", "文件拷贝 已完成"}));
    for (const auto& notification : posted) {
        EXPECT_EQ(notification.actions, (std::vector<std::string>{"default", ""}));
        if (notification.summary == "A001 拷卡完成")
            EXPECT_EQ(notification.body, "请在凯林查看校验详情 · 卡尚未弹出，请确认后再拔卡");
        else
            EXPECT_EQ(notification.body, "请在凯林查看任务结果与校验详情。");
    }
    EXPECT_EQ(outbox(), (std::vector<std::string>{"cardCopy:c1:1:done:macOS|accepted|",
                                                  "fileCopy:f1:1:done:macOS|accepted|"}));
}

TEST_F(WithNotificationServer, ASendCutShortByACrashIsNeverRepeated)
{
    add("fileCopy", "f1", "done");
    {
        // The first process claims the row and prepares its attempt, then dies before posting.
        auto first = start();
        ASSERT_OK(first->dispatcher.runtime->ledger()->finish_bootstrap());
        auto connection = db_->lock();
        ASSERT_OK(connection);
        auto claimed = store::claim_due(**connection, now());
        ASSERT_OK(claimed);
        ASSERT_EQ(claimed->size(), 1u);
        ASSERT_OK(first->dispatcher.runtime->ledger()->prepare(claimed->front().event_key, now()));
    }
    auto second = start();
    ASSERT_OK(process_outbox_batch(second->dispatcher));
    ASSERT_OK(process_outbox_batch(second->dispatcher));
    EXPECT_TRUE(server_.notifications().empty());
    EXPECT_EQ(outbox(), std::vector<std::string>{"fileCopy:f1:1:done:macOS|suppressed|deliveryUncertain"});
}

TEST_F(WithNotificationServer, ALeasedRowWithoutReceiptFromAnEarlierRunIsTreatedAsPossiblySent)
{
    add("fileCopy", "f1", "done");
    {
        auto connection = db_->lock();
        ASSERT_OK(connection);
        ASSERT_OK(store::claim_due(**connection, now()));
    }
    auto process = start();
    ASSERT_OK(process_outbox_batch(process->dispatcher));
    EXPECT_TRUE(server_.notifications().empty());
    EXPECT_EQ(outbox(), std::vector<std::string>{"fileCopy:f1:1:done:macOS|suppressed|deliveryUncertain"});
    auto receipt = process->dispatcher.runtime->ledger()->get("fileCopy:f1:1:done:macOS");
    ASSERT_OK(receipt);
    ASSERT_TRUE(receipt->has_value());
    EXPECT_EQ((*receipt)->evidence, store::EvidenceSource::LegacyAmbiguous);
}

TEST_F(WithNotificationServer, AnUnansweredPostIsLeftUncertain)
{
    server_.set_answer(NotifyAnswer::NeverReply);
    add("networkArchive", "n1", "verified");
    auto process = start(std::chrono::milliseconds(500));
    ASSERT_OK(process_outbox_batch(process->dispatcher));
    ASSERT_OK(process_outbox_batch(process->dispatcher));
    EXPECT_EQ(server_.notifications().size(), 1u);
    EXPECT_EQ(outbox(), std::vector<std::string>{"networkArchive:n1:2:verified:macOS|suppressed|deliveryUncertain"});
}

// The identifiers of the clicks a SystemNotifications reports, as they come.
class Clicks {
public:
    explicit Clicks(platform::SystemNotifications& notifications)
    {
        notifications.on_click([this](const std::string& identifier) {
            std::lock_guard lock(mutex_);
            identifiers_.push_back(identifier);
            arrived_.notify_all();
        });
    }

    // The clicks once `count` are there, or those there after a generous wait.
    std::vector<std::string> wait_for(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, kelvarin::testing::kPatience, [&] { return identifiers_.size() >= count; });
        return identifiers_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> identifiers_;
};

// The default main context turned on a thread of its own, as the program's main loop does:
// the bus's signals (clicks) are handled there while the dispatcher thread posts.
class MainLoopThread {
public:
    MainLoopThread() : loop_(g_main_loop_new(nullptr, FALSE)), thread_([this] { g_main_loop_run(loop_); }) {}
    ~MainLoopThread()
    {
        // Quit from inside the loop, so that a loop not yet running still ends once it runs.
        g_idle_add(
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
        g_main_loop_unref(loop_);
    }

private:
    GMainLoop* loop_;
    std::thread thread_;
};

TEST_F(WithNotificationServer, AnAnswerAfterTheWaitIsRecordedAndTheRowTurnsAccepted)
{
    server_.set_answer(NotifyAnswer::NeverReply);
    add("networkArchive", "n1", "verified");
    const std::string key = "networkArchive:n1:2:verified:macOS";
    MainLoopThread main_loop;
    auto process = start(std::chrono::milliseconds(500));
    Clicks clicks(*process->dispatcher.notifications);
    ASSERT_OK(process_outbox_batch(process->dispatcher));
    EXPECT_EQ(outbox(), std::vector<std::string>{key + "|suppressed|deliveryUncertain"});

    // The server was busy: its answer comes after the wait ended.
    const auto ids = server_.answer_held();
    ASSERT_EQ(ids.size(), 1u);
    auto& ledger = *process->dispatcher.runtime->ledger();
    auto accepted = [&] {
        auto receipt = ledger.get(key);
        return receipt && *receipt && (*receipt)->phase == store::DispatchPhase::Accepted;
    };
    ASSERT_TRUE(kelvarin::testing::eventually(accepted)) << "the late answer was never recorded";
    ASSERT_OK(process_outbox_batch(process->dispatcher));
    EXPECT_EQ(outbox(), std::vector<std::string>{key + "|accepted|"});
    EXPECT_EQ(server_.notifications().size(), 1u) << "posted again";

    // The notification is shown, so a click on it counts.
    server_.invoke_action(ids[0], "default");
    EXPECT_EQ(clicks.wait_for(1), std::vector<std::string>{key});
}

// A process whose clicks are watched, with the main loop that delivers the bus's signals turning
// as the program's does.
class ClickOnAPost : public WithNotificationServer {
protected:
    void SetUp() override
    {
        WithNotificationServer::SetUp();
        process_ = start();
        clicks_ = std::make_unique<Clicks>(*process_->dispatcher.notifications);
    }

    // Adds the row of finished file copy `task` and runs a batch, which posts it.
    void post_file_copy(std::string_view task)
    {
        add("fileCopy", task, "done");
        ASSERT_OK(process_outbox_batch(process_->dispatcher));
    }

    std::unique_ptr<Process> process_;
    std::unique_ptr<Clicks> clicks_;
    MainLoopThread main_loop_;   // stops first: no click reaches a handler being torn down
};

// The server answers and the user clicks at once: the click reaches the program right behind
// the answer, while the dispatcher thread is still taking the answer in.
TEST_F(ClickOnAPost, RightBehindTheAnswerCounts)
{
    server_.set_answer(NotifyAnswer::AcceptAndClick);
    post_file_copy("f1");
    EXPECT_EQ(outbox(), std::vector<std::string>{"fileCopy:f1:1:done:macOS|accepted|"});
    EXPECT_EQ(clicks_->wait_for(1), std::vector<std::string>{"fileCopy:f1:1:done:macOS"});
}

// The server that answered a post is the one whose clicks on it count, even when the name passes
// to another server right behind the answer: the new owner never showed that notification.
TEST_F(ClickOnAPost, CountsFromTheServerThatAnsweredNotFromTheNameNextOwner)
{
    NotificationServer successor(bus_.address(), NotificationServer::WaitingInLine{100});
    server_.set_answer(NotifyAnswer::AcceptAndHandOver);
    post_file_copy("f1");
    EXPECT_EQ(outbox(), std::vector<std::string>{"fileCopy:f1:1:done:macOS|accepted|"});
    ASSERT_TRUE(successor.wait_for_name()) << "the second server did not get the notification name";

    // The new owner claims a click on the first server's notification (its id 1) ...
    successor.invoke_action(1, "default");
    // ... and then shows one of its own, which is clicked: that click arrives behind the claim.
    successor.set_answer(NotifyAnswer::AcceptAndClick);
    post_file_copy("f2");
    EXPECT_EQ(clicks_->wait_for(1), std::vector<std::string>{"fileCopy:f2:1:done:macOS"});
    EXPECT_EQ(server_.notifications().size(), 1u);
    EXPECT_EQ(successor.notifications().size(), 1u);
}

TEST_F(WithNotificationServer, ARefusedPostIsRetriedLater)
{
    server_.set_answer(NotifyAnswer::Refuse);
    add("archive", "a1", "failed");
    auto process = start();
    ASSERT_OK(process_outbox_batch(process->dispatcher));
    EXPECT_EQ(server_.notifications().size(), 1u);
    EXPECT_EQ(outbox(), std::vector<std::string>{"archive:a1:1:failed:macOS|pending|nativeRejected"});
    auto receipt = process->dispatcher.runtime->ledger()->get("archive:a1:1:failed:macOS");
    ASSERT_OK(receipt);
    EXPECT_EQ((*receipt)->phase, store::DispatchPhase::Rejected);
}

TEST_F(WithNotificationServer, SettingsDecideLanguageAndWhatIsShown)
{
    struct Case {
        std::string_view settings;
        std::string_view kind;
        std::string_view state;
        std::string_view outcome;   // status|code
        std::string_view title;     // "" = nothing posted
        std::string_view body;
    };
    const Case cases[] = {
        {R"({"appLang":"en","app":{}})", "networkArchive", "verified", "accepted|", "NAS archive verified",
         "Open Kelvarin to review the result and verification details."},
        {R"({"appLang":"ja"})", "projectAssets", "failed", "accepted|", "素材の取り込み 失敗",
         "凯林で失敗の原因とタスクの詳細を確認してください。"},
        {R"({"appLang":"zh-TW","app":{"notifyDone":false}})", "fileCopy", "done", "suppressed|notificationsDisabled", "", ""},
        {R"({"appLang":"zh-TW","app":{"notifyFailure":false}})", "fileCopy", "failed", "suppressed|notificationsDisabled", "", ""},
        {R"({"appLang":"zh-TW","app":{"notifyFailure":false,"notifySuccess":"yes"}})", "fileCopy", "done", "accepted|",
         "檔案複製 已完成", "請在凯林查看任務結果與校驗詳情。"},
    };
    int task = 0;
    for (const auto& c : cases) {
        write_settings(c.settings);
        const auto id = "t" + std::to_string(++task);
        add(c.kind, id, c.state);
        auto process = start();   // a fresh store registry reads the settings file again
        const auto before = server_.notifications().size();
        ASSERT_OK(process_outbox_batch(process->dispatcher));
        const auto key = store::notification_event_key(c.kind, id, c.kind == "networkArchive" ? "2" : "1", c.state);
        const auto rows = outbox();
        EXPECT_NE(std::find(rows.begin(), rows.end(), key + "|" + std::string(c.outcome)), rows.end()) << c.settings;
        const auto posted = server_.notifications();
        if (c.title.empty()) {
            EXPECT_EQ(posted.size(), before) << c.settings;
        } else {
            ASSERT_EQ(posted.size(), before + 1) << c.settings;
            EXPECT_EQ(posted.back().summary, c.title);
            EXPECT_EQ(posted.back().body, c.body);
        }
    }
}

TEST_F(WithNotificationServer, CardCopyTextsFollowTheRowAndAMissingSessionIsSuppressed)
{
    add_copy_session("c1", "B002");
    add("cardCopy", "c1", "done", store::NotificationDetails{"en", "passed", true});
    add_copy_session("c2", "C003");
    add("cardCopy", "c2", "failed", store::NotificationDetails{"ja", "unknown", false});
    add("cardCopy", "gone", "done");
    auto process = start();
    ASSERT_OK(process_outbox_batch(process->dispatcher));
    auto posted = server_.notifications();
    ASSERT_EQ(posted.size(), 2u);
    std::sort(posted.begin(), posted.end(), [](auto& a, auto& b) { return a.summary < b.summary; });
    EXPECT_EQ(posted[0].summary, "B002 copy complete");
    EXPECT_EQ(posted[0].body, "Verification passed · Card ejected; safe to remove");
    EXPECT_EQ(posted[1].summary, "C003 カードコピー未完了");
    EXPECT_EQ(posted[1].body, "凯林で失敗項目を確認してください。元のカードはまだ初期化しないでください");
    const auto rows = outbox();
    EXPECT_NE(std::find(rows.begin(), rows.end(), "cardCopy:gone:1:done:macOS|suppressed|missingTask"), rows.end());
}

TEST_F(WithNotificationServer, PermissionIsGrantedWhileAServerAnswers)
{
    platform::SystemNotifications notifications("Kelvarin");
    auto permission = get_system_notification_permission(notifications);
    ASSERT_OK(permission);
    EXPECT_EQ(notification_permission_to_json(*permission).dump(),
              R"({"authorization":"authorized","alertsEnabled":true})");
    auto requested = request_system_notification_permission(notifications);
    ASSERT_OK(requested);
    EXPECT_EQ(requested->authorization, "authorized");
}

// An answer, not a refusal: the interface shows "unknown" without a failed call.
bool says_unavailable(const Result<NotificationPermission>& permission)
{
    return permission.has_value() && notification_permission_to_json(*permission).dump() ==
                                     R"({"authorization":"unknown","alertsEnabled":false})";
}

// No bus or no server yet (a headless start, a desktop whose notification daemon starts later)
// says nothing about what the user allows: the permission is unknown and rows wait for a retry.
TEST_F(NotificationDispatch, WithoutASessionBusNotificationsWaitForARetry)
{
    SessionBusEnvironment no_bus("unix:path=" + (dir_ / "no-such-bus").string());
    platform::SystemNotifications notifications("Kelvarin");
    EXPECT_TRUE(says_unavailable(get_system_notification_permission(notifications)));
    EXPECT_TRUE(says_unavailable(request_system_notification_permission(notifications)));

    add("fileCopy", "f1", "done");
    auto process = start();
    ASSERT_OK(process_outbox_batch(process->dispatcher));
    EXPECT_EQ(outbox(), std::vector<std::string>{"fileCopy:f1:1:done:macOS|pending|permissionUnavailable"});
}

TEST_F(NotificationDispatch, ARowWaitingForAServerIsPostedOnceOneAnswers)
{
    PrivateSessionBus bus(dir_.path());
    SessionBusEnvironment environment(bus.address());
    platform::SystemNotifications notifications("Kelvarin");
    EXPECT_TRUE(says_unavailable(get_system_notification_permission(notifications)));

    add("fileCopy", "f1", "done");
    auto process = start();
    ASSERT_OK(process_outbox_batch(process->dispatcher));
    EXPECT_EQ(outbox(), std::vector<std::string>{"fileCopy:f1:1:done:macOS|pending|permissionUnavailable"});

    // The desktop's server comes up; the row is due again after its back-off.
    NotificationServer server(bus.address());
    {
        auto connection = db_->lock();
        ASSERT_OK(connection);
        ASSERT_OK((*connection)->execute("UPDATE local_notification_outbox SET next_attempt_epoch=0"));
    }
    ASSERT_OK(process_outbox_batch(process->dispatcher));
    EXPECT_EQ(outbox(), std::vector<std::string>{"fileCopy:f1:1:done:macOS|accepted|"});
    EXPECT_EQ(server.notifications().size(), 1u);
}

TEST_F(NotificationDispatch, UnreadableSettingsFailTheBatchAndClaimNothing)
{
    write_settings("[1,2]");
    add("fileCopy", "f1", "done");
    auto process = start();
    EXPECT_ERROR_TEXT(process_outbox_batch(process->dispatcher), "无法读取通知语言");
    EXPECT_EQ(outbox(), std::vector<std::string>{"fileCopy:f1:1:done:macOS|pending|"});
}

TEST(NotificationBundle, RecognisesBundleExecutables)
{
    struct Case { std::string_view path; bool bundle; };
    const Case cases[] = {
        {"/Applications/Name.app/Contents/MacOS/Name", true},
        {"/usr/local/bin/kelvarin", false},
        {"/Applications/Name.app/Contents/Resources/Name", false},
        {"/Applications/Name.App/Contents/MacOS/Name", false},
        {"Contents/MacOS/Name", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_app_bundle_executable(c.path), c.bundle) << c.path;
}

}  // namespace
