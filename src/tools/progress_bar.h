// The progress of a long copy on the terminal: one line redrawn in place, and taken away again
// when the copy ends. Copies that end within a second never show it, and neither does output
// that is not a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

// " 45% [##########------------]  12.0 of 27.0 MiB  8.1 MiB/s", width characters at most; total
// -1 (unknown) leaves out the bar and the percentage.
[[nodiscard]] std::string format_progress(int64_t done, int64_t total, double seconds,
                                          int width = 72);

class ProgressBar {
  public:
    using Clock = std::chrono::steady_clock;

    ProgressBar(std::ostream& out, int64_t total, bool interactive)
        : out_(out), total_(total), interactive_(interactive), started_(Clock::now()) {}
    ~ProgressBar() { finish(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // Redraws at most ten times a second, once the copy has run for a second.
    void update(int64_t done, Clock::time_point now = Clock::now());
    // Clears the line if it was drawn.
    void finish();
    bool shown() const { return shown_; }

  private:
    std::ostream& out_;
    int64_t total_;
    bool interactive_;
    Clock::time_point started_;
    Clock::time_point drawn_{};
    bool shown_ = false;
    size_t width_ = 0;
};
