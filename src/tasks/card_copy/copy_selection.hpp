#pragma once
// Which clips of a card scan a copy request takes (shoot days and file scope), and which files
// of each clip.

#include "core/media/classify.hpp"
#include "core/media/scanner.hpp"
#include "tasks/card_copy/copy_request.hpp"

#include <chrono>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kelvarin::tasks {

// "2024-03-09"; anything else (2024-13-45 included) is no date.
std::optional<std::chrono::year_month_day> parse_request_date(std::string_view text);

// Whether one file of a clip of `kind` is taken: every file for "all" and "legacyMedia"; for the
// flattening scopes only files whose extension is in the list of the clip's own kind, and that
// kind is one the scope takes.
bool file_selected_in_scope(const std::optional<models::MediaKind>& kind, std::string_view relative_path,
                            MediaScope scope, const core::MediaClassifier& classifier);

// Appends the clip's files in scope to `files`, in the clip's order: a plan keeps every clip's
// files in one list, not one list per clip of a card with tens of thousands of clips.
void append_files_selected_in_scope(const core::scanner::Clip& clip, MediaScope scope,
                                    const core::MediaClassifier& classifier,
                                    std::vector<const core::scanner::ScannedFile*>& files);

// The clips, in scan order, that pass the request's date rule and the scope's kind rule and have
// at least one file in scope.
std::vector<const core::scanner::Clip*> select_clips(std::span<const core::scanner::Clip> clips,
                                                     const CopyRequest& request, MediaScope scope,
                                                     const core::MediaClassifier& classifier);

}  // namespace kelvarin::tasks
