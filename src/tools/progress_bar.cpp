#include "tools/progress_bar.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr double MIB = 1024.0 * 1024.0;
constexpr auto SHOW_AFTER = std::chrono::seconds(1);
constexpr auto REDRAW_EVERY = std::chrono::milliseconds(100);

} // namespace

std::string format_progress(int64_t done, int64_t total, double seconds, int width) {
    char figures[80];
    const double rate = seconds > 0 ? double(done) / MIB / seconds : 0;
    if (total > 0)
        std::snprintf(figures, sizeof figures, "  %.1f of %.1f MiB  %.1f MiB/s", double(done) / MIB,
                      double(total) / MIB, rate);
    else
        std::snprintf(figures, sizeof figures, "  %.1f MiB  %.1f MiB/s", double(done) / MIB, rate);
    if (total <= 0) return std::string(figures).substr(0, size_t(std::max(width, 0)));

    const double part = std::clamp(double(done) / double(total), 0.0, 1.0);
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%% ", int(part * 100));
    // The bar takes what the figures leave, between 10 and 40 characters.
    const int room =
        width - int(std::string(percent).size()) - int(std::string(figures).size()) - 2;
    const int bar = std::clamp(room, 10, 40);
    const int filled = int(part * bar);
    std::string line = percent;
    line += '[';
    line.append(size_t(filled), '#');
    line.append(size_t(bar - filled), '-');
    line += ']';
    line += figures;
    return line.substr(0, size_t(std::max(width, 0)));
}

void ProgressBar::update(int64_t done, Clock::time_point now) {
    if (!interactive_ || now - started_ < SHOW_AFTER) return;
    if (shown_ && now - drawn_ < REDRAW_EVERY) return;
    const double seconds = std::chrono::duration<double>(now - started_).count();
    std::string line = format_progress(done, total_, seconds);
    // Blanks over what a longer line before left behind.
    width_ = std::max(width_, line.size());
    line.append(width_ - line.size(), ' ');
    out_ << '\r' << line << std::flush;
    drawn_ = now;
    shown_ = true;
}

void ProgressBar::finish() {
    if (!shown_) return;
    out_ << '\r' << std::string(width_, ' ') << '\r' << std::flush;
    shown_ = false;
}
