// The shell's output as the foreground command and the background ones (Run) share it. Each
// task writes through a LineStream of its own, which hands over whole lines only; the lines
// reach the sink one at a time under one lock, so two tasks' lines never mix, and a
// background command's lines carry its mark ("[CLI 2] ") so the user can tell who wrote them.
#pragma once

#include "platform/exec.h"

#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

class ShellOutput {
  public:
    explicit ShellOutput(std::ostream& sink) : sink_(sink) {}
    ShellOutput(const ShellOutput&) = delete;
    ShellOutput& operator=(const ShellOutput&) = delete;

    // Writes text to the sink in one piece, and flushes it so that a background line shows at
    // once; a background line while they are held waits instead.
    void write(std::string_view text, bool background = false);
    // While the user edits a line at the prompt, background lines would break into it: from now
    // on they are kept, and each one signals shell with signal so that the shell can show them
    // above the line (take_held). nullptr writes the kept ones and every later one at once.
    void hold_background(Task* shell, ULONG signal);
    std::vector<std::string> take_held();
    // Runs look with the sink while no task writes to it (a test reading what was written).
    template <class Look> void with_sink(Look look) {
        std::lock_guard held(lock_);
        look(sink_);
    }
    const std::ostream& sink() const { return sink_; }

    // The number of the next CLI that Run starts: 1 is the shell's own, each Run the next.
    int new_cli_number();

  private:
    std::mutex lock_;
    std::ostream& sink_;
    int last_cli_ = 1;
    Task* holder_ = nullptr;
    ULONG hold_signal_ = 0;
    std::vector<std::string> held_;
};

// A stream onto a ShellOutput: text is kept until its line ends and then written whole, the
// mark in front. A flush writes a line begun too (a prompt) when partial_lines is set; a
// background stream keeps it until the line is done, or until the stream ends.
class LineStream : public std::ostream {
  public:
    LineStream(ShellOutput& output, std::string mark, bool partial_lines);
    ~LineStream() override;

  private:
    class Buffer : public std::streambuf {
      public:
        Buffer(ShellOutput& output, std::string mark, bool partial_lines)
            : output_(output), mark_(std::move(mark)), partial_lines_(partial_lines) {}
        // What is left, as a line of its own.
        void finish();

      protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* text, std::streamsize count) override;
        int sync() override;

      private:
        void append(std::string_view text);
        void emit();
        ShellOutput& output_;
        const std::string mark_;
        const bool partial_lines_;
        std::string line_;
        // Whether the line being kept continues one already written in part.
        bool continued_ = false;
    };
    Buffer buffer_;
};
