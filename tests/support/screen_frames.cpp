/*
 * Samples a rectangle of the X root window and keeps a frame whenever its pixels change. The
 * constructor connects, cuts the area and works out the colour shifts; start() takes the first
 * frame on the caller's thread, then a reading thread compares raw pixels and converts only
 * changed pictures to RGB. frames_ and the read totals have no lock, so the caller must let stop()
 * join that thread before using them.
 */
#include "support/screen_frames.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace tirva::test {

struct ScreenFrames::Connection {
    Display* display = nullptr;
    unsigned long colour_planes = AllPlanes;
};

ScreenFrames::ScreenFrames(ScreenArea area) : area_(area), x_(new Connection) {
    x_->display = XOpenDisplay(nullptr);
    if (!x_->display) {
        error_ = "cannot open the X display";
        return;
    }
    const int screen = DefaultScreen(x_->display);
    area_.x = std::clamp(area_.x, 0, DisplayWidth(x_->display, screen) - 1);
    area_.y = std::clamp(area_.y, 0, DisplayHeight(x_->display, screen) - 1);
    // Cut to what remains beyond the corner: on a screen 800 wide, x 700 and width 300 leave a
    // width of 100.
    area_.width = std::min(area_.width, DisplayWidth(x_->display, screen) - area_.x);
    area_.height = std::min(area_.height, DisplayHeight(x_->display, screen) - area_.y);
    if (area_.width <= 0 || area_.height <= 0) {
        error_ = "the area is off the screen";
        return;
    }
    const Visual* visual = DefaultVisual(x_->display, screen);
    const unsigned long masks[3] = {visual->red_mask, visual->green_mask, visual->blue_mask};
    for (int c = 0; c < 3; ++c) {
        // A channel must be eight adjacent bits: 0xff0000 has 16 trailing zeros and shifts down to
        // 0xff. The bit count is tested first, which also keeps an empty mask from being shifted
        // by its full width.
        if (std::popcount(masks[c]) != 8 || masks[c] >> std::countr_zero(masks[c]) != 0xff) {
            error_ = "the screen's visual has no 8-bit colour channels";
            return;
        }
        shift_[c] = std::countr_zero(masks[c]);
    }
    // Only the colour's planes: the server may keep a window's alpha in the others.
    x_->colour_planes = masks[0] | masks[1] | masks[2];
}

ScreenFrames::~ScreenFrames() {
    // The reading thread uses the display, so it must be joined before the connection closes.
    stop();
    if (x_->display) XCloseDisplay(x_->display);
    delete x_;
}

bool ScreenFrames::read(std::vector<std::uint8_t>& raw) {
    XImage* image =
        XGetImage(x_->display, DefaultRootWindow(x_->display), area_.x, area_.y,
                  unsigned(area_.width), unsigned(area_.height), x_->colour_planes, ZPixmap);
    if (!image) return false;
    // The row copy and frame() both count on four bytes a pixel, so any other image size is
    // refused.
    const bool whole = image->bits_per_pixel == 32;
    if (whole) {
        // Only the pixels count, not the padding at the end of each row.
        const auto row = std::size_t(image->width) * 4;
        raw.resize(row * std::size_t(image->height));
        for (int y = 0; y < image->height; ++y)
            std::memcpy(raw.data() + row * std::size_t(y),
                        image->data + std::ptrdiff_t(y) * image->bytes_per_line, row);
    }
    XDestroyImage(image);
    return whole;
}

ScreenFrame ScreenFrames::frame(const std::vector<std::uint8_t>& raw,
                                std::chrono::steady_clock::time_point at) const {
    ScreenFrame f{at, {}};
    const std::size_t pixels = raw.size() / 4;
    f.rgb.resize(pixels * 3);
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint32_t value;
        std::memcpy(&value, raw.data() + 4 * i, 4);
        // With shifts of 16, 8 and 0, the value 0x336699 becomes the bytes 0x33, 0x66 and 0x99.
        for (int c = 0; c < 3; ++c) f.rgb[3 * i + std::size_t(c)] = value >> shift_[c] & 0xff;
    }
    return f;
}

void ScreenFrames::start(std::function<bool(const ScreenFrame&)> enough) {
    // An earlier run's thread would still be writing the frames cleared next, and assigning over a
    // joinable std::thread ends the process.
    stop();
    frames_.clear();
    enough_seen_ = false;
    if (!ok()) return;
    std::vector<std::uint8_t> raw;
    if (!read(raw)) return;
    frames_.push_back(frame(raw, std::chrono::steady_clock::now()));
    if (enough && enough(frames_.back())) {
        enough_seen_ = true;
        return;
    }
    thread_ = std::thread([this, last = std::move(raw), enough = std::move(enough)]() mutable {
        const auto begun = std::chrono::steady_clock::now();
        auto finished = begun;
        long reads = 0;
        std::vector<std::uint8_t> raw;
        while (!done_ && read(raw)) {
            finished = std::chrono::steady_clock::now();
            ++reads;
            // Only the newest kept picture is compared: readings A, A, B, A leave the frames A, B,
            // A.
            if (raw == last) continue;
            std::swap(raw, last);
            frames_.push_back(frame(last, finished));
            if (enough && enough(frames_.back())) {
                enough_seen_ = true;
                break;
            }
        }
        reads_ += reads;
        reading_ms_ += std::chrono::duration<double, std::milli>(finished - begun).count();
    });
}

void ScreenFrames::stop() {
    // The flag is cleared only after the join: sooner, the reader could miss the request; left
    // set, it would end the next run before its first read on the thread.
    done_ = true;
    if (thread_.joinable()) thread_.join();
    done_ = false;
}

}  // namespace tirva::test
