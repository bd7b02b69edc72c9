#include "tools/shell_output.h"

#include <utility>

void ShellOutput::write(std::string_view text, bool background) {
    std::lock_guard held(lock_);
    if (background && holder_) {
        held_.emplace_back(text);
        Signal(holder_, hold_signal_);
        return;
    }
    sink_ << text;
    sink_.flush();
}

void ShellOutput::hold_background(Task* shell, ULONG signal) {
    std::lock_guard held(lock_);
    holder_ = shell;
    hold_signal_ = signal;
    if (shell) return;
    for (const std::string& line : held_)
        sink_ << line;
    held_.clear();
    sink_.flush();
}

std::vector<std::string> ShellOutput::take_held() {
    std::lock_guard held(lock_);
    return std::exchange(held_, {});
}

int ShellOutput::new_cli_number() {
    std::lock_guard held(lock_);
    return ++last_cli_;
}

LineStream::LineStream(ShellOutput& output, std::string mark, bool partial_lines)
    : std::ostream(&buffer_), buffer_(output, std::move(mark), partial_lines) {}

LineStream::~LineStream() {
    buffer_.finish();
}

void LineStream::Buffer::finish() {
    if (line_.empty()) return;
    if (!partial_lines_) line_ += '\n';
    emit();
}

LineStream::Buffer::int_type LineStream::Buffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char one = traits_type::to_char_type(c);
    append(std::string_view(&one, 1));
    return c;
}

std::streamsize LineStream::Buffer::xsputn(const char* text, std::streamsize count) {
    append(std::string_view(text, static_cast<size_t>(count)));
    return count;
}

int LineStream::Buffer::sync() {
    if (partial_lines_ && !line_.empty()) emit();
    return 0;
}

void LineStream::Buffer::append(std::string_view text) {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            line_ += text;
            return;
        }
        line_ += text.substr(0, end + 1);
        text.remove_prefix(end + 1);
        emit();
    }
}

void LineStream::Buffer::emit() {
    const bool ends_line = line_.ends_with('\n');
    output_.write(continued_ ? line_ : mark_ + line_, !partial_lines_);
    continued_ = !ends_line;
    line_.clear();
}
