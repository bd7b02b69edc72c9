// Conversion of single names between the Amiga character set and the server's, and the test
// for the names of metadata files. In LATIN1 mode the Amiga side is ISO 8859-1 and the server
// side UTF-8; a server name the Amiga side cannot show is shown with %XX escapes, and those
// escapes lead back to the same bytes on the way to the server. In RAW mode names pass as they
// are. Pure functions over bytes: no allocation, no server, no log.
#pragma once

#include <cstddef>
#include <string_view>

// The metadata files: a sidecar beside each object, written under a temporary name first, and
// the per-directory database.
constexpr std::string_view UAEM_SUFFIX = ".uaem";
constexpr std::string_view UAEM_TEMP_SUFFIX = ".uaem.tmp";
constexpr std::string_view FSDB_FILE_NAME = "_UAEFSDB.___";

// Converts an Amiga name (or link target) toward the server into out, terminated on success.
// LATIN1: %XX (either case) becomes that byte unchanged, a bare % stays, bytes from
// 0x80 become two-byte UTF-8. RAW: bytes are copied. Returns the output length, or -1 when the
// buffer is 3 bytes or smaller, when fewer than 3 bytes stay free while input remains, or when
// the result would hold a NUL byte (a NUL input byte or %00): the server would see the name cut
// short there and act on another object.
[[nodiscard]] int amiga_to_server_name(std::string_view text, char* out, std::size_t out_size,
                                       bool charset_raw);

// Converts a server name (ending at its first NUL or at the end of the view) toward the Amiga
// side into out, always terminated when out_size is not 0. LATIN1: '%' and ':' and every byte
// that has no ISO 8859-1 form become %XX escapes (upper-case digits). An escape is written only
// while it leaves one byte free before the terminator's place; one that does not fit is left
// out and the following input is still converted. RAW: at most out_size - 1 bytes are copied.
void server_to_amiga_name(std::string_view name, char* out, std::size_t out_size, bool charset_raw);

// The byte a %XX escape (hex digits of either case) at text[at] stands for, or -1 when text[at]
// does not begin one within the text. Sidecar comments use the same escapes.
constexpr std::size_t PERCENT_ESCAPE_LENGTH = 3;
[[nodiscard]] int percent_escape_at(std::string_view text, std::size_t at);

// True for the names of the metadata files: ending in ".uaem" or ".uaem.tmp" (ASCII letters
// compared without regard to case) or exactly "_UAEFSDB.___".
[[nodiscard]] bool is_metadata_name(std::string_view name);
