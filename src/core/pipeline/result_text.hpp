#pragma once
// The text of a copy's result (a path, or a failure's reason): owned, or borrowed from the plan's
// file list when the caller keeps that list for at least as long as the results (a card job's
// task keeps its job, see CopyPlan::kept_files). A big card's results then hold no second copy of
// the paths the plan already holds: most files land under their planned names.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::core::pipeline {

class ResultText {
public:
    ResultText() = default;
    ResultText(std::string_view text) { assign_owned(text); }
    ResultText(const std::string& text) : ResultText(std::string_view(text)) {}
    ResultText(const char* text) : ResultText(std::string_view(text)) {}
    // A text that must outlive this one (and every copy of it).
    static ResultText borrowed(std::string_view text);
    // Borrowed from `kept` when it is the same text (and `kept` is given), else owned.
    static ResultText borrowed_if_same(std::string_view text, std::optional<std::string_view> kept);

    ResultText(const ResultText& other) { copy_from(other); }
    ResultText(ResultText&& other) noexcept;
    ResultText& operator=(const ResultText& other);
    ResultText& operator=(ResultText&& other) noexcept;
    ~ResultText() { release(); }

    std::string_view view() const { return {data_, size_}; }
    std::string str() const { return std::string(view()); }
    operator std::string_view() const { return view(); }
    bool empty() const { return size_ == 0; }

    friend bool operator==(const ResultText& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const ResultText& a, const ResultText& b) { return a.view() == b.view(); }
    friend bool operator==(const ResultText& a, const std::string& b) { return a.view() == b; }
    friend bool operator==(const ResultText& a, const char* b) { return a.view() == b; }

private:
    void assign_owned(std::string_view text);
    void copy_from(const ResultText& other);
    void release();

    const char* data_ = "";
    std::uint32_t size_ = 0;
    bool owned_ = false;
};

std::ostream& operator<<(std::ostream& out, const ResultText& text);

}  // namespace kelvarin::core::pipeline
