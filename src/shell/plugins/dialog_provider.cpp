/*
 * Answers each dialog request at once with the same error, so the caller sees a failure and not
 * the empty result that stands for a cancelled dialog.
 */
#include "shell/plugins/dialog_provider.hpp"

namespace kelvarin::shell {

namespace {
AppError no_dialog() { return AppError::other("no dialog available: the program runs without a window"); }
}  // namespace

Result<std::vector<std::string>> HeadlessDialogs::open(const OpenDialogOptions&) { return no_dialog(); }
Result<std::optional<std::string>> HeadlessDialogs::save(const SaveDialogOptions&) { return no_dialog(); }
Result<void> HeadlessDialogs::message(const MessageDialogOptions&) { return no_dialog(); }

}  // namespace kelvarin::shell
