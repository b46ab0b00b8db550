#include "core/encoding/json_location.hpp"

#include <fmt/format.h>
#include <iterator>
#include <nlohmann/json.hpp>

namespace kelvarin::core {

namespace {

// A pointer into the text that publishes how far the parser has read, so the SAX events below
// know where in the text they happen.
class ReadingPosition {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    ReadingPosition() = default;
    ReadingPosition(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}
    reference operator*() const { return *at_; }
    ReadingPosition& operator++()
    {
        ++at_;
        *furthest_ = at_;
        return *this;
    }
    ReadingPosition operator++(int)
    {
        auto before = *this;
        ++*this;
        return before;
    }
    bool operator==(const ReadingPosition& other) const { return at_ == other.at_; }

private:
    const char* at_ = nullptr;
    const char** furthest_ = nullptr;
};

// Follows the nesting of the document and stops the parse when the value at the wanted path
// begins, remembering how many bytes had been read by then.
class PathFinder : public nlohmann::json_sax<nlohmann::json> {
public:
    PathFinder(const JsonPath& wanted, const char* const* read_up_to, const char* text)
        : wanted_(wanted), read_up_to_(read_up_to), text_(text) {}

    std::optional<std::size_t> found_offset() const { return found_; }

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool string(string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }
    bool start_object(std::size_t) override
    {
        if (!value_begins([this] { return read_offset() - 1; }))
            return false;
        open_.push_back({false, 0, {}});
        return true;
    }
    bool key(string_t& key) override
    {
        open_.back().key = key;
        return true;
    }
    bool end_object() override
    {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override
    {
        if (!value_begins([this] { return read_offset() - 1; }))
            return false;
        open_.push_back({true, 0, {}});
        return true;
    }
    bool end_array() override
    {
        open_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override
    {
        return false;
    }

private:
    struct Container {
        bool is_array;
        std::size_t next_index;
        std::string key;
    };

    std::size_t read_offset() const { return static_cast<std::size_t>(*read_up_to_ - text_); }

    // A scalar is reported after the parser has read all of it (and, for a number, the byte
    // after it): walk back to its first byte.
    bool scalar()
    {
        return value_begins([this] {
            std::string_view before(text_, read_offset());
            auto end = before.find_last_not_of(" \t\r\n,]}");
            if (end == std::string_view::npos)
                return std::size_t{0};
            if (before[end] == '"')
                return opening_quote(before, end);
            auto start = before.find_last_of(" \t\r\n,:[{", end);
            return start == std::string_view::npos ? 0 : start + 1;
        });
    }

    // The quote that opens the string closed at `closing`: the nearest earlier quote that is not
    // escaped, that is, preceded by an even number of backslashes.
    static std::size_t opening_quote(std::string_view text, std::size_t closing)
    {
        for (std::size_t at = closing; at-- > 0;) {
            if (text[at] != '"')
                continue;
            std::size_t backslashes = 0;
            while (backslashes < at && text[at - 1 - backslashes] == '\\')
                ++backslashes;
            if (backslashes % 2 == 0)
                return at;
        }
        return 0;
    }

    // Called as each value begins; `start` tells where, asked only for the wanted value. False
    // stops the parse.
    template <typename Start>
    bool value_begins(Start start)
    {
        JsonPath here;
        for (auto& container : open_) {
            if (container.is_array)
                here.emplace_back(&container == &open_.back() ? container.next_index++ : container.next_index - 1);
            else
                here.emplace_back(container.key);
        }
        if (here != wanted_)
            return true;
        found_ = start();
        return false;
    }

    const JsonPath& wanted_;
    const char* const* read_up_to_;
    const char* text_;
    std::vector<Container> open_;
    std::optional<std::size_t> found_;
};

}  // namespace

std::optional<TextPosition> locate_json_value(std::string_view text, const JsonPath& path)
{
    const char* read_up_to = text.data();
    PathFinder finder(path, &read_up_to, text.data());
    try {
        nlohmann::json::sax_parse(ReadingPosition(text.data(), &read_up_to),
                                  ReadingPosition(text.data() + text.size(), &read_up_to), &finder);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    auto offset = finder.found_offset();
    if (!offset)
        return std::nullopt;
    TextPosition position{1, 1};
    for (std::size_t i = 0; i < *offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++position.line;
            position.column = 1;
        } else {
            ++position.column;
        }
    }
    return position;
}

std::string json_location_suffix(std::string_view text, const JsonPath& path)
{
    auto position = locate_json_value(text, path);
    if (!position)
        return {};
    return fmt::format(" at line {} column {}", position->line, position->column);
}

}  // namespace kelvarin::core
