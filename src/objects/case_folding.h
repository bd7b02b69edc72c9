// Comparing names without regard to case, the way the Amiga side sees them: ASCII letters, and
// the Latin-1 capitals in the UTF-8 form the server stores them in. Pure text functions.
#pragma once

#include <cstddef>
#include <string_view>

// Reads one character at cursor and advances it: 'A'-'Z' fold to 'a'-'z'; the UTF-8 forms
// of the Latin-1 capitals (0xC3 0x80-0x9E except 0x97, the multiplication sign) fold to
// their small letters as 0xC300 | byte, other 0xC3 pairs give 0xC300 | byte; a 0xC3 before
// the end of the text is one byte. Every other byte is itself.
[[nodiscard]] unsigned fold_char(const char*& cursor);

// Whether the length bytes of text and the NUL-terminated name are equal when folded.
[[nodiscard]] bool names_equal_folded(const char* text, std::size_t length, const char* name);

// Whether two texts (names or paths, '/' being itself) are equal when folded.
[[nodiscard]] bool texts_equal_folded(std::string_view a, std::string_view b);
