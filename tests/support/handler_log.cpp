/*
 * Reads the log afresh on each call and cuts a fixed-width stamp from every line; the exact and
 * the prefix query both search that stripped text.
 */
#include "support/handler_log.h"

#include <fstream>

namespace {

// "HH:MM:SS.CC " in front of every line.
constexpr size_t TIME_STAMP_LENGTH = 12;

} // namespace

std::vector<std::string> log_file_messages(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.size() > TIME_STAMP_LENGTH ? line.substr(TIME_STAMP_LENGTH) : "");
    return lines;
}

bool log_file_has(const std::string& path, const std::string& message) {
    for (const std::string& line : log_file_messages(path))
        if (line == message) return true;
    return false;
}

size_t log_file_count(const std::string& path, const std::string& prefix) {
    size_t n = 0;
    // Searching backwards from position 0 can match only at the start of the line.
    for (const std::string& line : log_file_messages(path))
        n += line.rfind(prefix, 0) == 0;
    return n;
}
