#include "api/json_read.hpp"

#include <iterator>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tirva {
namespace {

using Value = nlohmann::json;

// Walks the text for the parser and remembers how far it has read, which is the position of
// the event the parser reports next.
class CountingIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* begin, const char* at, std::size_t* read)
        : begin_(begin), at_(at), read_(read) {}
    reference operator*() const { return *at_; }
    CountingIterator& operator++() {
        ++at_;
        *read_ = static_cast<std::size_t>(at_ - begin_);
        return *this;
    }
    CountingIterator operator++(int) {
        auto copy = *this;
        ++*this;
        return copy;
    }
    bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

  private:
    const char* begin_;
    const char* at_;
    std::size_t* read_;
};

struct Member {
    std::string name;
    Value value;
    std::size_t end;
};

struct Document {
    Value value;
    std::size_t end = 0;
    // The members of a top-level object in the order they appear, repeats included.
    std::vector<Member> members;
};

std::string_view kind_name(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null:
            return "null";
        case Value::value_t::boolean:
            return "boolean";
        case Value::value_t::number_integer:
        case Value::value_t::number_unsigned:
            return "integer";
        case Value::value_t::number_float:
            return "floating point";
        case Value::value_t::string:
            return "string";
        case Value::value_t::array:
            return "sequence";
        case Value::value_t::object:
            return "map";
        default:
            return "value";
    }
}

std::string at(std::string_view message, std::string_view text, std::size_t offset) {
    return fmt::format("{} at {}", message, line_column(text, offset));
}

std::expected<Document, std::string> read_document(std::string_view text) {
    Document doc;
    std::size_t read = 0;
    std::optional<std::size_t> value_end;
    std::string key;
    auto on_event = [&](int depth, Value::parse_event_t event, Value& parsed) {
        using E = Value::parse_event_t;
        bool closes = event == E::value || event == E::object_end || event == E::array_end;
        if (depth == 0 && closes) value_end = read;
        if (depth == 1 && event == E::key) key = parsed.get<std::string>();
        if (depth == 1 && closes) doc.members.push_back({key, parsed, read});
        return true;
    };
    CountingIterator first(text.data(), text.data(), &read);
    CountingIterator last(text.data(), text.data() + text.size(), &read);
    try {
        doc.value = Value::parse(first, last, on_event);
    } catch (const Value::exception&) {
        // Only the position is used: the parser's own text quotes the input.
        if (value_end) return std::unexpected(at("trailing characters", text, read));
        if (read >= text.size())
            return std::unexpected(at("EOF while parsing a value", text, read));
        return std::unexpected(at("syntax error", text, read));
    }
    doc.end = value_end.value_or(read);
    return doc;
}

}  // namespace

std::string line_column(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return fmt::format("line {} column {}", line, offset - line_start);
}

std::expected<void, std::string> read_json_record(std::string_view text, std::string_view record,
                                                  std::span<const JsonField> fields) {
    auto doc = read_document(text);
    if (!doc) return std::unexpected(std::move(doc.error()));
    if (!doc->value.is_object()) {
        return std::unexpected(
            at(fmt::format("invalid type: {}, expected {}", kind_name(doc->value), record), text,
               doc->end));
    }
    std::vector<bool> seen(fields.size(), false);
    for (const Member& member : doc->members) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const JsonField& field = fields[i];
            if (field.name != member.name) continue;
            if (seen[i]) {
                return std::unexpected(
                    at(fmt::format("duplicate field `{}`", field.name), text, member.end));
            }
            seen[i] = true;
            if (field.text && member.value.is_string()) {
                *field.text = member.value.get<std::string>();
            } else if (field.flag && member.value.is_boolean()) {
                *field.flag = member.value.get<bool>();
            } else {
                return std::unexpected(
                    at(fmt::format("invalid type: {}, expected {}", kind_name(member.value),
                                   field.text ? "a string" : "a boolean"),
                       text, member.end));
            }
        }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].required && !seen[i]) {
            return std::unexpected(
                at(fmt::format("missing field `{}`", fields[i].name), text, doc->end));
        }
    }
    return {};
}

}  // namespace tirva
