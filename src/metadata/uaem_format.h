// The ".uaem" sidecar: a one-line text file beside an object holding its protection letters, a
// local date and time and its comment, e.g.
//
//     ----rwed 2024-03-05 14:07:09.50 a%2fb%2e
//
// protection (8 letters), spaces, date YYYY-MM-DD HH:MM:SS.CC (22 characters, fixed positions),
// then, when there is a comment, a space and the comment with %xx escapes. Readers accept a
// leading UTF-8 byte-order mark, any run of spaces between the parts, an unescaped comment, and
// any line end. Pure functions over bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "metadata/meta_record.h"
#include "metadata/names.h" // UAEM_SUFFIX, UAEM_TEMP_SUFFIX

constexpr std::size_t UAEM_READ_LIMIT = 4096; // a longer sidecar is parsed from its first bytes

// object_path + ".uaem"; the second form joins a directory and a name first (no '/' is added
// after the root).
[[nodiscard]] std::string uaem_path(std::string_view object_path);
[[nodiscard]] std::string uaem_path(std::string_view directory, std::string_view name);
// object_path + ".uaem.tmp", the name a new sidecar is written under before it is renamed.
[[nodiscard]] std::string uaem_temp_path(std::string_view object_path);

// For a listed name ending in lower-case ".uaem": the length of the object name in front of
// it (at least 1); -1 for any other name, ".uaem" itself included.
[[nodiscard]] int uaem_base_length(std::string_view name);

// The record of a valid line, with flags META_PROTECTION | META_DATE | META_COMMENT (the comment
// may be empty); nothing for an invalid one. A year before 1978 reads as day 0, minute 0, tick 0;
// a day past the end of its month runs into the next; second 60 reads as 59.
[[nodiscard]] std::optional<MetaRecord> uaem_parse(std::string_view data);

// The comment of a valid line as the emulators read it: everything after the date and the one
// space that separates it, up to the line's end, decoded, however long and however many spaces
// it begins with; nothing for an invalid line. (uaem_parse skips the spaces and keeps at most
// META_COMMENT_MAX bytes.)
[[nodiscard]] std::optional<std::string> uaem_comment_as_written(std::string_view data);

// The line for a record, line feed included. A date outside its ranges (minutes from 1440,
// ticks from 3000, negative parts) is carried over first so that readers accept the line; a
// date before 1978 is written as 1978-01-01 00:00:00.00.
[[nodiscard]] std::string uaem_format(const MetaRecord& meta);
// The same with comment in place of the record's (whatever its length).
[[nodiscard]] std::string uaem_format(const MetaRecord& meta, std::string_view comment);

// Escapes every byte outside 0x20..0x7F, each of % \ * ? " / | < >, leading spaces, and a
// final '.' or ' ', as '%' and two lower-case hex digits.
[[nodiscard]] std::string uaem_escape_comment(std::string_view comment);
// Decodes %XX (either case) and keeps any other '%'; keeps at most max_length bytes.
[[nodiscard]] std::string uaem_unescape_comment(std::string_view text, std::size_t max_length);
