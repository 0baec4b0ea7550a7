// Every distinct picture that an area of the X server's root window shows over a stretch of time,
// each with the moment it was read. The root window holds what the server shows: the compositing
// manager's picture where one runs, else the windows as the server itself composites them.
//
// Threads: make it, start and stop it and read its frames on one thread. The reading runs on a
// thread and an X connection of its own, as fast as the server answers, so that the main thread
// (GDK's connection is its own) goes on drawing meanwhile.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tirva::test {

struct ScreenArea {
    int x;
    int y;
    int width;
    int height;
};

struct ScreenFrame {
    std::chrono::steady_clock::time_point at;  // when the read that found it answered
    std::vector<std::uint8_t> rgb;             // row by row, three bytes a pixel, no padding
};

class ScreenFrames {
  public:
    // The area is cut to the screen: a read off the screen would end the process from Xlib's
    // error handler.
    explicit ScreenFrames(ScreenArea area);
    ~ScreenFrames();
    ScreenFrames(const ScreenFrames&) = delete;
    ScreenFrames& operator=(const ScreenFrames&) = delete;

    // False without an X server, on an area wholly off the screen, or on a visual other than
    // 8-bit red, green and blue channels.
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const ScreenArea& area() const { return area_; }

    // Forgets the frames of the last run, reads the area once at once (the first frame, from
    // before whatever the caller does next), then reads it on until stop(), keeping each frame
    // that differs from the one before. A frame for which `enough` holds (it runs on the reading
    // thread) is kept and ends the reading early.
    void start(std::function<bool(const ScreenFrame&)> enough = {});
    void stop();
    // Whether `enough` has held for a frame; the frames may be read once stop() has returned.
    bool enough() const { return enough_seen_.load(); }
    const std::vector<ScreenFrame>& frames() const { return frames_; }

    // The mean time between two reads over every run so far.
    double read_interval_ms() const { return reads_ > 0 ? reading_ms_ / double(reads_) : 0; }

  private:
    bool read(std::vector<std::uint8_t>& raw);
    ScreenFrame frame(const std::vector<std::uint8_t>& raw,
                      std::chrono::steady_clock::time_point at) const;

    ScreenArea area_;
    struct Connection;
    Connection* x_ = nullptr;
    std::string error_;
    int shift_[3] = {};                // of red, green and blue in a pixel of 32 bits
    std::vector<ScreenFrame> frames_;  // written by the reading thread while it runs
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::atomic<bool> enough_seen_{false};
    long reads_ = 0;  // both written by the reading thread only, read after it has joined
    double reading_ms_ = 0;
};

}  // namespace tirva::test
