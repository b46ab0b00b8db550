#pragma once
// The one error of the back end: every IPC command that can fail answers with it, and nearly
// every engine returns it. Its messages are the user-facing texts; its wire form is fixed so
// the front end can branch on `code` and show `message` unchanged.

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace kelvarin {

enum class ErrorKind {
    EmptyProjectName,
    ProjectDirExists,
    PresetNotFound,
    BuiltinNotEditable,
    BuiltinNotDeletable,
    InvalidPresetPath,
    Io,
    Json,
    Db,
    MigrationConflict,
    Trash,
    Eject,
    OwnerClaimRolledBack,
    Other,
};

class AppError {
public:
    static AppError empty_project_name() { return AppError(ErrorKind::EmptyProjectName, {}); }
    static AppError project_dir_exists() { return AppError(ErrorKind::ProjectDirExists, {}); }
    static AppError preset_not_found() { return AppError(ErrorKind::PresetNotFound, {}); }
    static AppError builtin_not_editable() { return AppError(ErrorKind::BuiltinNotEditable, {}); }
    static AppError builtin_not_deletable() { return AppError(ErrorKind::BuiltinNotDeletable, {}); }
    static AppError invalid_preset_path(std::string text) { return AppError(ErrorKind::InvalidPresetPath, std::move(text)); }
    static AppError migration_conflict(std::string text) { return AppError(ErrorKind::MigrationConflict, std::move(text)); }
    static AppError trash(std::string text) { return AppError(ErrorKind::Trash, std::move(text)); }
    static AppError eject(std::string text) { return AppError(ErrorKind::Eject, std::move(text)); }
    static AppError owner_claim_rolled_back(std::string text) { return AppError(ErrorKind::OwnerClaimRolledBack, std::move(text)); }
    static AppError other(std::string text) { return AppError(ErrorKind::Other, std::move(text)); }
    // The same, keeping the operating-system error behind it for callers that tell some apart.
    static AppError other(std::string text, int errnum)
    {
        AppError error(ErrorKind::Other, std::move(text));
        error.os_error_ = errnum;
        return error;
    }

    // An internal state that should not occur (a vanished table entry, a poisoned lock).
    static AppError internal();

    // Conversions from the three library errors. The operating-system error keeps its errno so
    // callers can branch on it (EEXIST, ELOOP, ENOSPC …).
    static AppError io(int errnum);                            // "<strerror> (os error N)"
    static AppError io(int errnum, std::string message);       // a described I/O failure
    static AppError json(std::string message);
    static AppError db(int sqlite_code, std::string message);

    ErrorKind kind() const noexcept { return kind_; }
    // The carried text, or the library error's own message; empty for the unit variants.
    const std::string& details() const noexcept { return details_; }
    // errno for `Io` errors made from the operating system, 0 otherwise.
    int os_error() const noexcept { return os_error_; }
    // SQLite's primary result code for `Db` errors, 0 otherwise.
    int sqlite_code() const noexcept { return sqlite_code_; }

    std::string_view code() const noexcept;
    std::string message() const;         // the display text
    std::string debug_string() const;    // variant name and carried value
    nlohmann::ordered_json to_wire() const;  // {"code", "details"?, "message"}
    bool has_details() const noexcept;

private:
    AppError(ErrorKind kind, std::string details) : kind_(kind), details_(std::move(details)) {}

    ErrorKind kind_;
    std::string details_;
    int os_error_ = 0;
    int sqlite_code_ = 0;
};

}  // namespace kelvarin
