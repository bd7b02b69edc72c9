// Reading a handler's log file in tests: its lines without the time stamps, and the two
// questions the tests ask of them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The lines of the log at path, each without its time stamp.
std::vector<std::string> log_file_messages(const std::string& path);
// Whether a line of it is message exactly.
bool log_file_has(const std::string& path, const std::string& message);
// How many of its lines begin with prefix.
size_t log_file_count(const std::string& path, const std::string& prefix);
