#include "api/json_read.hpp"

#include <iterator>
#include <optional>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

namespace tirva {
namespace {

using Kind = Json::value_t;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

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

// A member of the top-level object as a record sees it.
struct Member {
    std::string name;
    Json value;  // a text or a bool as it is; anything else only as an empty value of its kind
    std::size_t end;
};

enum class Mode {
    Value,   // build the whole value
    Record,  // only note the top-level members
};

// Turns the parser's events into a value or a member list, noting where each value ended. The
// parser itself keeps no stack of calls, and neither does this: nesting costs heap, not stack,
// until the depth limit stops it.
class Reader final : public nlohmann::json_sax<Json> {
  public:
    explicit Reader(Mode mode) : mode_(mode) {}

    bool null() override { return scalar(Json(nullptr)); }
    bool boolean(bool value) override { return scalar(Json(value)); }
    bool number_integer(number_integer_t value) override { return scalar(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(Json(value)); }
    bool number_float(number_float_t value, const string_t&) override {
        return scalar(Json(value));
    }
    bool string(string_t& value) override { return scalar(Json(std::move(value))); }
    bool binary(binary_t&) override { return false; }  // JSON text never holds one
    bool start_object(std::size_t) override { return open(Kind::object); }
    bool start_array(std::size_t) override { return open(Kind::array); }
    bool key(string_t& name) override {
        if (mode_ == Mode::Record) {
            if (depth_ == 1) member_name_ = std::move(name);
        } else {
            key_ = std::move(name);
        }
        return true;
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const Json::exception&) override {
        return false;
    }

    // Bytes of the text read so far, counted by the iterators the parser walks with.
    std::size_t* counter() { return &read_; }
    std::size_t read() const { return read_; }
    bool too_deep() const { return too_deep_; }
    std::optional<std::size_t> value_end() const { return value_end_; }
    Kind kind() const { return kind_; }
    Json& value() { return root_; }
    const std::vector<Member>& members() const { return members_; }

  private:
    struct Open {
        Json* value;
        // Objects: where each key sits, so that a repeated key is found without a search.
        std::unordered_map<std::string, std::size_t> index;
    };

    bool scalar(Json value) {
        const Kind kind = value.type();
        if (mode_ == Mode::Value) {
            place(std::move(value));
        } else if (depth_ == 1 && kind_ == Kind::object) {
            const bool kept = value.is_string() || value.is_boolean();
            members_.push_back({member_name_, kept ? std::move(value) : Json(kind), read_});
        }
        if (depth_ == 0) ended(kind);
        return true;
    }

    bool open(Kind kind) {
        if (depth_ == kJsonMaxDepth) {
            too_deep_ = true;
            return false;
        }
        if (depth_ == 0) kind_ = kind;
        if (depth_ == 1) member_kind_ = kind;
        if (mode_ == Mode::Value) stack_.push_back({place(Json(kind)), {}});
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        if (mode_ == Mode::Value) stack_.pop_back();
        if (depth_ == 0) ended(kind_);
        if (mode_ == Mode::Record && depth_ == 1 && kind_ == Kind::object) {
            members_.push_back({member_name_, Json(member_kind_), read_});
        }
        return true;
    }

    void ended(Kind kind) {
        kind_ = kind;
        value_end_ = read_;
    }

    // Puts a new value where the parser is and gives its address, which stays valid while it is
    // open: nothing is added to its parent until it is closed.
    Json* place(Json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Open& parent = stack_.back();
        if (parent.value->is_array()) {
            parent.value->push_back(std::move(value));
            return &parent.value->back();
        }
        auto& members = parent.value->get_ref<Json::object_t&>();
        auto [at, added] = parent.index.try_emplace(key_, members.size());
        if (added) {
            members.emplace_back(key_, std::move(value));
            return &members.back().second;
        }
        auto slot = members.begin() + static_cast<std::ptrdiff_t>(at->second);
        slot->second = std::move(value);
        return &slot->second;
    }

    std::size_t read_ = 0;
    const Mode mode_;
    std::size_t depth_ = 0;
    bool too_deep_ = false;
    std::optional<std::size_t> value_end_;
    Kind kind_ = Kind::discarded;
    Kind member_kind_ = Kind::discarded;
    std::string member_name_;
    std::string key_;
    Json root_;
    std::vector<Open> stack_;
    std::vector<Member> members_;
};

std::string_view kind_name(Kind kind) {
    switch (kind) {
        case Kind::null:
            return "null";
        case Kind::boolean:
            return "boolean";
        case Kind::number_integer:
        case Kind::number_unsigned:
            return "integer";
        case Kind::number_float:
            return "floating point";
        case Kind::string:
            return "string";
        case Kind::array:
            return "sequence";
        case Kind::object:
            return "map";
        default:
            return "value";
    }
}

std::string at(std::string_view message, std::string_view text, std::size_t offset) {
    return fmt::format("{} at {}", message, line_column(text, offset));
}

// Parses the text; on success the reader holds what its mode asked for.
std::expected<void, std::string> parse(std::string_view text, Reader& reader) {
    if (text.starts_with(kByteOrderMark)) {
        return std::unexpected(at("byte-order mark before the value", text, kByteOrderMark.size()));
    }
    CountingIterator first(text.data(), text.data(), reader.counter());
    CountingIterator last(text.data(), text.data() + text.size(), reader.counter());
    const bool parsed = Json::sax_parse(first, last, &reader);
    const std::size_t read = reader.read();
    // The parser takes a NUL byte for the end of the text, so whatever it read after one it
    // never saw.
    if (auto nul = text.find('\0'); nul != std::string_view::npos && read > nul) {
        return std::unexpected(
            at(reader.value_end() ? "trailing characters" : "syntax error", text, nul + 1));
    }
    if (parsed) return {};
    // Only the position is used: the parser's own text quotes the input.
    if (reader.too_deep()) {
        return std::unexpected(
            at(fmt::format("nested deeper than {} levels", kJsonMaxDepth), text, read));
    }
    if (reader.value_end()) return std::unexpected(at("trailing characters", text, read));
    if (read >= text.size()) return std::unexpected(at("EOF while parsing a value", text, read));
    return std::unexpected(at("syntax error", text, read));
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

std::expected<Json, std::string> read_json(std::string_view text) {
    Reader reader(Mode::Value);
    if (auto parsed = parse(text, reader); !parsed) return std::unexpected(parsed.error());
    return std::move(reader.value());
}

std::expected<void, std::string> read_json_record(std::string_view text, std::string_view record,
                                                  std::span<const JsonField> fields) {
    Reader reader(Mode::Record);
    if (auto parsed = parse(text, reader); !parsed) return parsed;
    const std::size_t end = reader.value_end().value_or(reader.read());
    if (reader.kind() != Kind::object) {
        return std::unexpected(
            at(fmt::format("invalid type: {}, expected {}", kind_name(reader.kind()), record), text,
               end));
    }
    std::vector<bool> seen(fields.size(), false);
    for (const Member& member : reader.members()) {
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
                    at(fmt::format("invalid type: {}, expected {}", kind_name(member.value.type()),
                                   field.text ? "a string" : "a boolean"),
                       text, member.end));
            }
        }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].required && !seen[i]) {
            return std::unexpected(
                at(fmt::format("missing field `{}`", fields[i].name), text, end));
        }
    }
    return {};
}

}  // namespace tirva
