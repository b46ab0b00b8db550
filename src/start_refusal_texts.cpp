/*
 * Puts together the messages for a launch that cannot go on or has to wait and for a quit that is
 * refused, in four languages. Each message is a Texts array; index_of() turns the language code
 * into a position, and fmt fills the numbered gaps. busy_reason_text() makes a part of a sentence
 * that suits the reason in busy_holder_notice() and unanswered_holder_text(). launch_language()
 * gets the code from the settings files through stored_interface_language(), and nothing is kept
 * between calls.
 */
#include "start_refusal_texts.hpp"

#include "core/encoding/json.hpp"
#include "core/encoding/lossy_utf8.hpp"
#include "store/legacy/earlier_identifier.hpp"

#include <array>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <fstream>
#include <sstream>

namespace kelvarin {

namespace {

// One text in the four languages, in the order zh-CN, zh-TW, en, ja.
using Texts = std::array<std::string_view, 4>;

constexpr Texts kEarlierBuildTitle{"请先退出旧版凯林", "請先退出舊版凯林", "Quit the earlier version of Kelvarin first",
                                   "先に以前のバージョンの凯林を終了してください"};
constexpr Texts kEarlierBuildText{
    "检测到旧开发版凯林仍在运行，或无法建立跨版本互斥保护。为避免项目库分叉，请先退出旧版，再重新打开当前版本。",
    "檢測到舊開發版凯林仍在執行，或無法建立跨版本互斥保護。為避免專案庫分叉，請先退出舊版，再重新開啟目前版本。",
    "An earlier development version of Kelvarin is still running, or the two versions could not be kept apart. So that "
    "the catalogue does not split in two, quit the earlier version, then open this one again.",
    "以前の開発版の凯林がまだ動いているか、バージョン間の排他制御を確立できませんでした。カタログが分かれないよう、以前の"
    "バージョンを終了してから、このバージョンを開き直してください。"};
// Also the title over the texts about a program that holds the data.
constexpr Texts kCannotStartTitle{"凯林无法启动", "凯林無法啟動", "Kelvarin cannot start", "凯林を起動できません"};
// {0}: the runtime folder.
constexpr Texts kRuntimeFolderTooLongText{
    "运行目录“{0}”的路径太长（套接字的路径最多 107 个字节），凯林无法在那里建立防止新旧版本同时运行的保护。请把环境变量 "
    "XDG_RUNTIME_DIR 设为较短的路径，再重新打开凯林。",
    "執行目錄「{0}」的路徑太長（通訊端的路徑最多 107 個位元組），凯林無法在那裡建立防止新舊版本同時執行的保護。請把環境變數 "
    "XDG_RUNTIME_DIR 設為較短的路徑，再重新開啟凯林。",
    "The path of the runtime folder “{0}” is too long (a socket's path holds at most 107 bytes), so Kelvarin cannot "
    "set up there the guard that keeps its earlier and current versions from running at once. Set the environment "
    "variable XDG_RUNTIME_DIR to a shorter path, then open Kelvarin again.",
    "ランタイムフォルダ「{0}」のパスが長すぎるため（ソケットのパスは最大 107 バイト）、凯林は新旧のバージョンが同時に動かない"
    "ようにする保護をそこに作れません。環境変数 XDG_RUNTIME_DIR を短いパスに設定してから、凯林を開き直してください。"};

// A later launch and the running program that holds this user's data. {0}: its process id,
// {1}: the seconds the launch waited, {2}: what it said it waits for.
constexpr Texts kHolderStoppedText{
    "凯林（进程 {0}）占用着这个用户的数据，但它已被暂停，无法响应（在终端里按 Ctrl-Z 会暂停程序）。请在那个终端输入 fg，"
    "或运行 kill -CONT {0} 让它继续，然后再打开凯林。",
    "凯林（處理程序 {0}）佔用著這個使用者的資料，但它已被暫停，無法回應（在終端機裡按 Ctrl-Z 會暫停程式）。請在那個終端機"
    "輸入 fg，或執行 kill -CONT {0} 讓它繼續，然後再開啟凯林。",
    "Kelvarin (process {0}) holds this user's data but is stopped, so it cannot answer (Ctrl-Z in a terminal stops a "
    "program). Let it go on with fg in that terminal, or with kill -CONT {0}, then start Kelvarin again.",
    "凯林（プロセス {0}）がこのユーザーのデータを使用中ですが、一時停止しているため応答できません（端末で Ctrl-Z を押すと"
    "プログラムは一時停止します）。その端末で fg を入力するか kill -CONT {0} を実行して再開させてから、もう一度凯林を起動して"
    "ください。"};
// The way on is appended directly, so the English head ends in a space and the others in a mark
// that needs none.
constexpr Texts kHolderSilentHead{"凯林（进程 {0}）占用着这个用户的数据，但 {1} 秒内没有响应：",
                                  "凯林（處理程序 {0}）佔用著這個使用者的資料，但 {1} 秒內沒有回應：",
                                  "Kelvarin (process {0}) holds this user's data but has not answered for {1} seconds: ",
                                  "凯林（プロセス {0}）がこのユーザーのデータを使用中ですが、{1} 秒間応答がありません。"};
// For a process id that is not above 0. It skips {0} but keeps {1} for the seconds, so both heads
// take the same arguments.
constexpr Texts kUnknownHolderSilentHead{"另一个凯林占用着这个用户的数据，但 {1} 秒内没有响应：",
                                         "另一個凯林佔用著這個使用者的資料，但 {1} 秒內沒有回應：",
                                         "Another Kelvarin holds this user's data but has not answered for {1} seconds: ",
                                         "別の凯林がこのユーザーのデータを使用中ですが、{1} 秒間応答がありません。"};
// Nothing that answers launches runs in it yet or any more: it is starting (its start may wait for
// the user or a disk), or it is showing why it does not start.
constexpr Texts kHolderSilentWayOn{
    "它可能仍在启动，可能在窗口中等待你的回答，也可能在等待一个停止响应的磁盘（磁盘恢复响应后它会继续）。请查看它的窗口或"
    "终端，等它就绪后再打开凯林。",
    "它可能仍在啟動，可能在視窗中等待你的回答，也可能在等待一個停止回應的磁碟（磁碟恢復回應後它會繼續）。請查看它的視窗或"
    "終端機，等它就緒後再開啟凯林。",
    "it may still be starting, be waiting for your answer in its window, or be waiting for a disk that stopped answering "
    "(it goes on once the disk answers again). Look at its window or its terminal, and once it is ready start Kelvarin "
    "again.",
    "まだ起動中か、ウィンドウで回答を待っているか、応答しなくなったディスクを待っている可能性があります（ディスクが応答すれば"
    "続行します）。そのウィンドウや端末を確認し、準備ができてから、もう一度凯林を起動してください。"};
// Here {1} is the seconds and {2} the reason; in the notice that follows they are the other way
// round, so the argument order cannot be copied from one to the other.
constexpr Texts kHolderBusyText{
    "凯林（进程 {0}）仍占用着这个用户的数据，{1} 秒内既没有响应这次启动，也没有结束：{2}。正在等待磁盘或共享响应的进程"
    "无法被结束，kill 也不行；那个磁盘或共享恢复响应后，它会自己继续。届时请再打开凯林。",
    "凯林（處理程序 {0}）仍佔用著這個使用者的資料，{1} 秒內既沒有回應這次啟動，也沒有結束：{2}。正在等待磁碟或共用資料夾"
    "回應的處理程序無法被結束，kill 也不行；那個磁碟或共用資料夾恢復回應後，它會自己繼續。屆時請再開啟凯林。",
    "Kelvarin (process {0}) still holds this user's data and neither answered this launch nor ended within {1} seconds: "
    "{2}. A process waiting inside a call on a disk or share cannot be ended, not even by kill: it goes on by itself "
    "once that disk or share answers again. Start Kelvarin again then.",
    "凯林（プロセス {0}）がこのユーザーのデータを使用したまま、{1} 秒以内にこの起動に応答も終了もしませんでした：{2}。"
    "ディスクや共有の応答を待っているプロセスは kill でも終了できません。そのディスクや共有が再び応答すると自分で続行します。"
    "その後、もう一度凯林を起動してください。"};
// {0}: the process id, {1}: what it waits for, {2}: the launch's patience in seconds.
constexpr Texts kHolderBusyNotice{
    "凯林（进程 {0}）正在运行，但现在无法响应这次启动：{1}。这次启动最多等待 {2} 秒，直到它响应或结束。",
    "凯林（處理程序 {0}）正在執行，但現在無法回應這次啟動：{1}。這次啟動最多等待 {2} 秒，直到它回應或結束。",
    "Kelvarin (process {0}) is running but cannot answer this launch now: {1}. This launch waits up to {2} seconds for "
    "it to answer or end.",
    "凯林（プロセス {0}）は動作中ですが、今はこの起動に応答できません：{1}。この起動は、応答か終了を最大 {2} 秒待ちます。"};
// This and the next text are parts of a sentence, without a capital or a full stop, because they
// are put after the colon of the busy texts.
constexpr Texts kQuitting{"它正在退出", "它正在結束", "it is quitting", "終了処理中です"};
constexpr Texts kMainThreadSilent{"它的主线程没有响应", "它的主執行緒沒有回應", "its main thread does not answer",
                                  "メインスレッドが応答しません"};
// {0}: the disks and shares, joined by the language's list separator.
constexpr Texts kWaitsForStorage{"；它在等待已停止响应的 {0}", "；它在等待已停止回應的 {0}",
                                 "; it waits for {0}, which stopped answering", "。応答しなくなった {0} を待っています"};
// What the terminal can do about a quit the running work keeps off: the dialog the same request
// asked the page for cancels the work, and a quit after the work ends goes through. Without a
// window the dialog is on the page: one open now shows it, and so does one opened while the quit
// waits for its answer, through the address a second start prints.
constexpr Texts kQuitRefusedNoWindow{
    "凯林没有退出：还有任务在进行，现在退出会把它们中途切断。要立即停止，请在凯林页面上的对话框里选择退出（任务会被取消，"
    "已完成的文件保留）：已打开的页面会显示它，在你作出选择或任务结束之前新打开的页面也会显示；没有打开页面时，请在另一个终端"
    "再次启动凯林，打开它打印的地址。或者等任务结束后再按 Ctrl-C。",
    "凯林沒有結束：還有任務在進行，現在結束會把它們中途切斷。要立即停止，請在凯林頁面上的對話框裡選擇結束（任務會被取消，"
    "已完成的檔案保留）：已開啟的頁面會顯示它，在你作出選擇或任務結束之前新開啟的頁面也會顯示；沒有開啟頁面時，請在另一個"
    "終端機再次啟動凯林，開啟它印出的位址。或者等任務結束後再按 Ctrl-C。",
    "Kelvarin did not quit: tasks are still running, and quitting now would cut them off. To stop now, choose to quit "
    "in the dialog on Kelvarin's page (the tasks are cancelled, finished files are kept): an open page shows it, and so "
    "does a page opened before you answer it or the tasks end; with no page open, start Kelvarin again in another "
    "terminal and open the address it prints. Or wait until the tasks end, then press Ctrl-C again.",
    "凯林は終了しませんでした：実行中のタスクがあり、今終了すると途中で切れてしまいます。すぐに止めるには、凯林のページの"
    "ダイアログで終了を選んでください（タスクは取り消され、完了したファイルは残ります）。開いているページに表示され、回答するか"
    "タスクが終わるまでは、あとから開いたページにも表示されます。ページを開いていない場合は、別の端末で凯林をもう一度起動し、"
    "表示されたアドレスを開いてください。または、タスクが終わってからもう一度 Ctrl-C を押してください。"};
// With a window the dialog is in it; a second start brings the window forward.
constexpr Texts kQuitRefusedInWindow{
    "凯林没有退出：还有任务在进行，现在退出会把它们中途切断。要立即停止，请在凯林窗口弹出的对话框里选择退出（任务会被取消，"
    "已完成的文件保留；再次启动凯林会把窗口带到前面）；或者等任务结束后再按 Ctrl-C。",
    "凯林沒有結束：還有任務在進行，現在結束會把它們中途切斷。要立即停止，請在凯林視窗跳出的對話框裡選擇結束（任務會被取消，"
    "已完成的檔案保留；再次啟動凯林會把視窗帶到前面）；或者等任務結束後再按 Ctrl-C。",
    "Kelvarin did not quit: tasks are still running, and quitting now would cut them off. To stop now, choose to quit "
    "in the dialog Kelvarin's window shows (the tasks are cancelled, finished files are kept; starting Kelvarin again "
    "brings the window forward); or wait until the tasks end, then press Ctrl-C again.",
    "凯林は終了しませんでした：実行中のタスクがあり、今終了すると途中で切れてしまいます。すぐに止めるには、凯林のウィンドウに"
    "表示されるダイアログで終了を選んでください（タスクは取り消され、完了したファイルは残ります。凯林をもう一度起動すると"
    "ウィンドウが前面に出ます）。または、タスクが終わってからもう一度 Ctrl-C を押してください。"};
// Goes between the names only: two shares A and B read "A, B" in English and "A、B" in the other
// three.
constexpr Texts kListSeparator{"、", "、", ", ", "、"};

// Compares the code exactly, and its answers follow the order of Texts. An empty or unknown code
// gives 0, the zh-CN text, so the result is within the four entries whatever the settings file
// held.
std::size_t index_of(std::string_view language)
{
    if (language == "zh-TW")
        return 1;
    if (language == "en")
        return 2;
    if (language == "ja")
        return 3;
    return 0;
}

}  // namespace

StartRefusalText start_refusal_text(StartRefusal refusal, std::string_view language, const std::filesystem::path& folder)
{
    const auto at = index_of(language);
    switch (refusal) {
    case StartRefusal::RuntimeFolderTooLong:
        // fmt::runtime is needed as the text is picked while running. The compiler then cannot
        // check the placeholders, and one without an argument throws, so the four languages must
        // use no number beyond those passed. The folder's name is raw bytes that need not be
        // UTF-8, hence the conversion.
        return {std::string(kCannotStartTitle[at]),
                fmt::format(fmt::runtime(kRuntimeFolderTooLongText[at]), core::lossy_utf8(folder.native()))};
    case StartRefusal::EarlierBuildRunning:
        break;
    }
    return {std::string(kEarlierBuildTitle[at]), std::string(kEarlierBuildText[at])};
}

// Picks the most exact account available: stopped, then busy with a known reason, then merely
// silent. For process 4120, silent for 10 seconds, the English text starts "Kelvarin (process
// 4120) holds this user's data but has not answered for 10 seconds: it may still be starting".
StartRefusalText unanswered_holder_text(const shell::SingleInstance::Unanswered& holder, std::string_view language)
{
    const auto at = index_of(language);
    const auto pid = std::to_string(holder.pid);
    const auto seconds = std::to_string(holder.waited.count());
    std::string text;
    if (holder.stopped)
        text = fmt::format(fmt::runtime(kHolderStoppedText[at]), pid);
    else if (holder.busy_reason)
        text = fmt::format(fmt::runtime(kHolderBusyText[at]), pid, seconds, *holder.busy_reason);
    else
        text = fmt::format(fmt::runtime(holder.pid > 0 ? kHolderSilentHead[at] : kUnknownHolderSilentHead[at]), pid,
                           seconds) +
               std::string(kHolderSilentWayOn[at]);
    return {std::string(kCannotStartTitle[at]), std::move(text)};
}

// The arguments fill {0}, {1} and {2} in the order process, reason, patience. Process 4120 with
// the reason "it is quitting" and a patience of 30 seconds reads in English "Kelvarin (process
// 4120) is running but cannot answer this launch now: it is quitting. This launch waits up to 30
// seconds for it to answer or end."
std::string busy_holder_notice(pid_t pid, std::string_view reason, std::chrono::seconds patience,
                               std::string_view language)
{
    return fmt::format(fmt::runtime(kHolderBusyNotice[index_of(language)]), pid, reason, patience.count());
}

// Quitting wins over a silent main thread. With quitting false and the stuck shares A and B the
// English result is "its main thread does not answer; it waits for A, B, which stopped answering".
// The language must be that of the text that takes the reason, or the sentence mixes two.
std::string busy_reason_text(bool quitting, const std::vector<std::string>& stuck_storage, std::string_view language)
{
    const auto at = index_of(language);
    std::string reason(quitting ? kQuitting[at] : kMainThreadSilent[at]);
    // With no stuck storage the addition is left out, as it would name nothing.
    if (!stuck_storage.empty())
        reason += fmt::format(fmt::runtime(kWaitsForStorage[at]), fmt::join(stuck_storage, kListSeparator[at]));
    return reason;
}

std::string quit_refused_notice(std::string_view language, bool has_window)
{
    return std::string((has_window ? kQuitRefusedInWindow : kQuitRefusedNoWindow)[index_of(language)]);
}

// The current directory stands first, so its setting wins; the earlier one counts only when the
// current has no readable language. `earlier` may be empty, which is why there are two calls.
std::string launch_language(const std::filesystem::path& data_directory)
{
    const auto earlier = store::legacy::earlier_data_directory(data_directory);
    return earlier ? stored_interface_language({data_directory, *earlier}) : stored_interface_language({data_directory});
}

// Takes the first directory whose settings.json holds appLang as a string; a file that is missing,
// does not parse or lacks it passes the search to the next.
std::string stored_interface_language(std::initializer_list<std::filesystem::path> data_directories)
{
    for (const auto& directory : data_directories) {
        std::ifstream in(directory / "settings.json", std::ios::binary);
        if (!in)
            continue;
        std::ostringstream text;
        text << in.rdbuf();
        auto parsed = core::parse_json_strict(text.str());
        if (parsed.is_error() || !parsed->is_object())
            continue;
        auto language = parsed->find("appLang");
        // Returned as it stands, without a check against the four languages; index_of() takes an
        // unknown one as zh-CN.
        if (language != parsed->end() && language->is_string())
            return language->get<std::string>();
    }
    // The same language that index_of() falls back to, so a first launch and an unknown code read
    // alike.
    return "zh-CN";
}

}  // namespace kelvarin
