// The terminal speaks UTF-8, the Amiga side ISO 8859-1. Text typed for the volume is turned into
// Latin-1 with the handler's %XX escapes for what Latin-1 cannot hold, so a name shown with
// escapes can be typed back as shown; text from the volume is turned into UTF-8 for display.
#pragma once

#include <string>
#include <string_view>

// Characters from U+00A0 to U+00FF become their Latin-1 byte and ASCII stays as it is. Every
// other character (U+0080 to U+009F included, as the handler shows those) becomes the %XX
// escapes of its UTF-8 bytes, and so does each byte that is not part of valid UTF-8. A typed
// "%" passes unchanged: it begins an escape the user wrote.
std::string terminal_to_amiga(std::string_view utf8);

// Each Latin-1 byte becomes the character of that code point; escapes stay as they are.
std::string amiga_to_terminal(std::string_view latin1);
