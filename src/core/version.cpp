#include "core/version.h"

namespace corvane {

// `used` keeps the tag in the binary even though only its tail is referenced.
[[gnu::used]] const char version_tag[] = "$VER: corvane 1.2.4 build 28 (09.12.2026)";

const char* version_text() {
    return version_tag + 6;
}

} // namespace corvane
