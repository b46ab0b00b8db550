#include "start_refusal_texts.hpp"

#include "core/encoding/json.hpp"
#include "core/encoding/lossy_utf8.hpp"

#include <array>
#include <fmt/format.h>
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
        return {std::string(kCannotStartTitle[at]),
                fmt::format(fmt::runtime(kRuntimeFolderTooLongText[at]), core::lossy_utf8(folder.native()))};
    case StartRefusal::EarlierBuildRunning:
        break;
    }
    return {std::string(kEarlierBuildTitle[at]), std::string(kEarlierBuildText[at])};
}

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
        if (language != parsed->end() && language->is_string())
            return language->get<std::string>();
    }
    return "zh-CN";
}

}  // namespace kelvarin
