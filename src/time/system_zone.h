// The host's own zone as a TZ text, for the system step of the zone choice. On Linux the zone is
// the one the C library would use: the file named by TZ (a zoneinfo name, with or without a
// leading colon, or a path), or /etc/localtime when TZ is not set. Its TZif footer holds the
// zone's current rule as a POSIX text. A TZ that names no file is handed on as the rule itself.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The POSIX rule at the end of a TZif file of version 2 or later; nothing for any other content
// or when the file has no rule (an empty footer).
[[nodiscard]] std::optional<std::string> tzif_footer(std::string_view file);

// The zone hook: writes the host's rule into zone and says where it came from in message (both
// NUL-terminated, cut to their sizes). Fails, with the reason in message, when there is no file
// or it holds no rule that fits.
bool system_zone_name(char* zone, size_t zone_size, char* message, size_t message_size);
