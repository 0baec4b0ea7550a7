/*
 * Stands in for the uinput device and for external programs, keeping what the code under test does
 * to them. RecordingFile and the pause function write into one shared UinputRecord, which also
 * carries the failures to inject. The event builders produce the same Event form that
 * UinputRecord::events decodes from the raw bytes. A generated shell script saves its arguments
 * for recorded_arguments to read back.
 */
#include "typing_fakes.hpp"

#include <linux/input.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tirva::test {
namespace {

class RecordingFile final : public UinputFile {
  public:
    explicit RecordingFile(std::shared_ptr<UinputRecord> r) : r_(std::move(r)) {}
    ~RecordingFile() override { r_->closed = true; }

    std::expected<void, int> enable_event_type(std::uint16_t type) override {
        return request("evbit " + std::to_string(type));
    }
    std::expected<void, int> enable_key(std::uint16_t code) override {
        return request("keybit " + std::to_string(code));
    }
    std::expected<void, int> describe(const uinput_setup& setup) override {
        // Stored before the failure check, so a refused setup is still visible.
        r_->setup = setup;
        return request("setup");
    }
    std::expected<void, int> create_device() override { return request("create"); }

    std::expected<std::size_t, int> write(std::span<const std::byte> bytes) override {
        // Runs before anything is recorded; the count also rises for writes that fail below.
        if (r_->write_calls++ == 0 && r_->on_first_write) r_->on_first_write();
        // Counted after the increment: calls 1, 3 and 5 are interrupted, while 2 and 4 go on to
        // the checks below.
        if (r_->interrupt_writes && r_->write_calls % 2 == 1) return std::unexpected(EINTR);
        // Tested before appending: with a value of 2, writes fail once two whole records are held,
        // but one larger write may still pass that point.
        if (r_->fail_at_record && r_->bytes.size() >= *r_->fail_at_record * sizeof(input_event)) {
            return std::unexpected(r_->write_error);
        }
        // A small max_chunk makes short writes, even ones that split a record.
        const std::size_t n = std::min(bytes.size(), r_->max_chunk);
        r_->bytes.insert(r_->bytes.end(), bytes.begin(), bytes.begin() + n);
        return n;
    }

  private:
    std::expected<void, int> request(std::string what) {
        // Matches the full text, such as "keybit 30"; a refused request is not added to the list.
        if (r_->fail_request && r_->fail_request->first == what) {
            return std::unexpected(r_->fail_request->second);
        }
        r_->requests.push_back(std::move(what));
        return {};
    }
    std::shared_ptr<UinputRecord> r_;
};

}  // namespace

std::vector<Event> UinputRecord::events() const {
    if (bytes.size() % sizeof(input_event) != 0) throw std::logic_error("partial record");
    std::vector<Event> out;
    for (std::size_t at = 0; at < bytes.size(); at += sizeof(input_event)) {
        input_event ev;
        std::memcpy(&ev, bytes.data() + at, sizeof ev);
        // A nonzero time throws, so the decoded events can leave the time out.
        if (ev.input_event_sec != 0 || ev.input_event_usec != 0) {
            throw std::logic_error("record with a time");
        }
        out.emplace_back(ev.type, ev.code, ev.value);
    }
    return out;
}

std::unique_ptr<UinputFile> recording_file(std::shared_ptr<UinputRecord> record) {
    return std::make_unique<RecordingFile>(std::move(record));
}

Pause recording_pause(std::shared_ptr<UinputRecord> record) {
    return [record](std::chrono::milliseconds d) { record->pauses.push_back(d); };
}

std::unique_ptr<VirtualKeyboard> recording_keyboard(std::shared_ptr<UinputRecord> record) {
    return std::make_unique<VirtualKeyboard>(recording_file(record), recording_pause(record));
}

std::vector<Event> key(std::uint16_t code, std::int32_t value) {
    return {{EV_KEY, code, value}, {EV_SYN, SYN_REPORT, 0}};
}
std::vector<Event> tap(std::uint16_t code) {
    return key(code, 1) + key(code, 0);
}
std::vector<Event> tap_with(std::uint16_t modifier, std::uint16_t code) {
    // Modifier down, code down, code up, modifier up, each followed by a SYN_REPORT: eight events
    // in all.
    return key(modifier, 1) + tap(code) + key(modifier, 0);
}
std::vector<Event> operator+(std::vector<Event> a, const std::vector<Event>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void write_recording_program(const std::filesystem::path& folder, const std::string& name,
                             int status) {
    const auto path = folder / name;
    // A status of -9 gives "kill -9 $$", so the script dies by that signal; 3 gives "exit 3".
    const std::string end =
        status < 0 ? "kill -" + std::to_string(-status) + " $$" : "exit " + std::to_string(status);
    // Each argument ends in a NUL, which keeps spaces and newlines within it intact. The temporary
    // stream closes the file before chmod.
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" << (folder / name).string()
                        << ".args'\n"
                        << end << "\n";
    chmod(path.c_str(), 0755);
}

std::optional<std::vector<std::string>> recorded_arguments(const std::filesystem::path& folder,
                                                           const std::string& name) {
    std::ifstream in(folder / (name + ".args"), std::ios::binary);
    if (!in) return std::nullopt;
    std::string all((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> args;
    std::size_t start = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i] == '\0') {
            // The NUL ends an argument rather than separating two, so an empty one is kept.
            args.push_back(all.substr(start, i - start));
            start = i + 1;
        }
    }
    return args;
}

}  // namespace tirva::test
