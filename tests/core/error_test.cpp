/*
 * Pins the form in which an AppError leaves the program: a JSON object with a code, a message and,
 * for some variants, details. The factories build the errors, to_wire turns them into JSON, and
 * the dumped text is compared whole, so codes, wording and key order are all fixed here. The debug
 * names and the kept library codes are checked separately.
 */
#include "error.hpp"

#include "support/test_support.hpp"

#include <cerrno>
#include <nlohmann/json.hpp>

using kelvarin::AppError;

namespace {

struct WireCase {
    AppError error;
    const char* wire;
};

TEST(AppError, EveryVariantHasItsExactWireForm)
{
    // The raw strings need the J delimiter because the io text holds a closing parenthesis
    // followed by a quote, which would end a plain raw string. Most variants with details put a
    // fixed text before them in the message, while ownerClaimRolledBack and other repeat them
    // unchanged. internal() has no code of its own and goes out as other, and the number 19 given
    // to db does not appear on the wire.
    const WireCase cases[] = {
        {AppError::empty_project_name(), R"J({"code":"emptyProjectName","message":"项目名称不能为空"})J"},
        {AppError::project_dir_exists(), R"J({"code":"projectDirExists","message":"已存在同名项目文件夹"})J"},
        {AppError::preset_not_found(), R"J({"code":"presetNotFound","message":"预设不存在"})J"},
        {AppError::builtin_not_editable(), R"J({"code":"builtinNotEditable","message":"内置预设不可修改"})J"},
        {AppError::builtin_not_deletable(), R"J({"code":"builtinNotDeletable","message":"内置预设不可删除"})J"},
        {AppError::invalid_preset_path("x"), R"J({"code":"invalidPresetPath","details":"x","message":"预设路径不安全:x"})J"},
        {AppError::io(ENOENT), R"J({"code":"io","details":"No such file or directory (os error 2)","message":"文件操作失败:No such file or directory (os error 2)"})J"},
        {AppError::json("expected value"), R"J({"code":"json","details":"expected value","message":"数据解析失败:expected value"})J"},
        {AppError::db(19, "UNIQUE constraint failed: projects.id"), R"J({"code":"db","details":"UNIQUE constraint failed: projects.id","message":"数据库操作失败:UNIQUE constraint failed: projects.id"})J"},
        {AppError::migration_conflict("a"), R"J({"code":"migrationConflict","details":"a","message":"旧版数据迁移存在冲突:a"})J"},
        {AppError::trash("b"), R"J({"code":"trash","details":"b","message":"移入系统回收站失败:b"})J"},
        {AppError::eject("c"), R"J({"code":"eject","details":"c","message":"弹出失败:c"})J"},
        {AppError::owner_claim_rolled_back("目录出现了用户内容"), R"J({"code":"ownerClaimRolledBack","details":"目录出现了用户内容","message":"目录出现了用户内容"})J"},
        {AppError::other(""), R"J({"code":"other","details":"","message":""})J"},
        {AppError::internal(), R"J({"code":"other","details":"内部状态错误","message":"内部状态错误"})J"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.error.to_wire().dump(), c.wire) << c.error.debug_string();
}

TEST(AppError, UnitVariantsHaveExactlyTwoKeys)
{
    // A variant without details leaves the key out, whereas other keeps it even when its text is
    // empty, hence three keys.
    EXPECT_EQ(AppError::preset_not_found().to_wire().size(), 2u);
    EXPECT_EQ(AppError::other("").to_wire().size(), 3u);
}

TEST(AppError, DebugFormNamesTheVariant)
{
    EXPECT_EQ(AppError::preset_not_found().debug_string(), "PresetNotFound");
    EXPECT_EQ(AppError::trash("x").debug_string(), "Trash(x)");
}

TEST(AppError, ConversionsKeepTheLibraryError)
{
    // The numeric code stays readable from the error object although the wire form has no field
    // for it. An error that did not come from the system reports 0 as its os_error.
    EXPECT_EQ(AppError::io(ENOSPC).os_error(), ENOSPC);
    EXPECT_EQ(AppError::db(5, "database is locked").sqlite_code(), 5);
    EXPECT_EQ(AppError::other("x").os_error(), 0);
}

}  // namespace
