#pragma once
// Compact JSON text handed on in pieces as it is written, so that a text of tens of megabytes (the
// preview of every file of a large transfer, answered to the page) is never held whole: at most one
// piece and one scalar's text are.

#include "core/encoding/wide_json.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kelvarin::core {

// Takes one piece of the text; false when it cannot (the connection is gone): nothing more is
// handed on then.
using TextPieces = std::function<bool(std::string_view piece)>;

class PiecewiseCompactJson final : public JsonSink {
public:
    // Pieces of at least `piece_bytes` each (the last one may be shorter), handed to `out`.
    PiecewiseCompactJson(std::size_t piece_bytes, TextPieces out);

    void begin_object() override { written([&] { writer_.begin_object(); }); }
    void end_object() override { written([&] { writer_.end_object(); }); }
    void begin_array() override { written([&] { writer_.begin_array(); }); }
    void end_array() override { written([&] { writer_.end_array(); }); }
    void key(std::string_view name) override { written([&] { writer_.key(name); }); }
    void text(std::string_view value) override { written([&] { writer_.text(value); }); }
    void number(std::uint64_t value) override { written([&] { writer_.number(value); }); }
    void boolean(bool value) override { written([&] { writer_.boolean(value); }); }
    void null() override { written([&] { writer_.null(); }); }
    void value(const OrderedJson& value) override { written([&] { writer_.value(value); }); }

    // Hands on what is left; false when a piece was refused.
    bool finish();

private:
    template <typename Write>
    void written(Write write)
    {
        if (!taken_)
            return;
        write();
        if (piece_.size() >= piece_bytes_)
            hand_on();
    }
    void hand_on();

    std::size_t piece_bytes_;
    TextPieces out_;
    std::string piece_;
    CompactJsonWriter writer_{piece_};
    bool taken_ = true;
};

// The length in bytes of the compact text `write` writes, counted without keeping it.
std::size_t compact_json_length(const std::function<void(JsonSink&)>& write);

}  // namespace kelvarin::core
