// The handler's version. The tag is constant data in the program so that version tools, which
// scan a file for "$VER: ", find it.
#pragma once

namespace corvane {

extern const char version_tag[];
// The version text without the "$VER: " prefix, as the start banner shows it.
const char* version_text();

} // namespace corvane
