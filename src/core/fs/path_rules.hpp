#pragma once
// The rules every folder or file name taken from presets, project settings or user input must
// pass before the application writes beneath it. They are stricter than the local file system
// needs: a name must also work on exFAT and Windows volumes, must not collide with the
// application's own `.kelvarin` metadata directory, and must never climb out of its parent.
//
// Every check takes a label, the caller's Chinese name for the object ("机位名称", "项目根目录"
// …). A violation is an InvalidPresetPath error whose text is the label immediately followed by
// the rule ("机位名称" + "不能为空"). Only the first violation is reported. These checks are
// pure: they never look at the file system.

#include "result.hpp"

#include <string>
#include <string_view>

namespace kelvarin::core {

// One file or directory name, checked by these rules in order: not empty or blank; no leading
// or trailing white space; not the reserved `.kelvarin`; not `.` or `..`; no trailing full stop;
// at most 255 bytes and 255 characters; no separator, control or Windows-reserved character; not
// a Windows device name. Text that is not well-formed UTF-8 is refused before all of them.
Result<void> validate_component(std::string_view label, std::string_view name);

// CON, PRN, AUX, NUL, COM1-9, LPT1-9 and COM/LPT with a superscript 1-3, judged on the part
// before the first full stop with trailing spaces removed, ASCII letters in any case.
bool is_windows_reserved(std::string_view name);

// A '/'-separated path whose every segment passes `validate_component` under the label
// "<label>第 <n> 段"; a leading, trailing or doubled slash makes an empty segment.
Result<void> validate_relative_path(std::string_view label, std::string_view path);

// A '/'-separated path that stays beneath the directory it is resolved in: no empty segment,
// no NUL byte, no `.` or `..`. The names themselves are not held to `validate_component`.
Result<void> validate_contained_relative_path(std::string_view label, std::string_view path);

// The preset root-name template with its placeholders replaced by sample values, so that the
// folder name a project would get can be checked ("{日期}" → 2026-01-01, "{项目名}" → 示例项目).
std::string sample_root_folder_name(std::string_view root_template);

// The error for a failed descriptor-anchored open: ELOOP (a no-follow open met a symbolic link)
// becomes the label + kThroughLinkRule refusal, anything else the Io error unchanged.
inline constexpr std::string_view kThroughLinkRule = "经过了符号链接目录或文件";
AppError unsafe_open_error(int errnum, std::string_view label);

// A folder the work makes or enters at `relative` (below the folder it writes in) has a file
// (ENOTDIR) or a link it does not follow (ELOOP) in its place, or on the way to it: the Io error of
// that errno, whose text names the folder and the way on, where the system's words ("Not a
// directory") name neither. The user's file or link is left as it is.
AppError folder_place_taken(std::string_view relative, int errnum);

// Label + rule text as the InvalidPresetPath error every refusal of these rules carries.
AppError path_rule_violation(std::string_view label, std::string_view rule);

}  // namespace kelvarin::core
