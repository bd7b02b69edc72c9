#include "objects/case_folding.h"

namespace {

// end bounds a text that is not terminated (a component inside a path): a lead byte at the
// end must not pair with the '/' behind it.
unsigned fold_bounded(const char*& cursor, const char* end) {
    auto c = static_cast<unsigned char>(*cursor);
    if (c >= 'A' && c <= 'Z') {
        ++cursor;
        return c - 'A' + 'a';
    }
    if (c == 0xC3) {
        if ((end != nullptr && cursor + 1 >= end) || cursor[1] == '\0') {
            ++cursor;
            return c;
        }
        auto next = static_cast<unsigned char>(cursor[1]);
        cursor += 2;
        if (next >= 0x80 && next <= 0x9E && next != 0x97) return 0xC300u | (next + 0x20u);
        return 0xC300u | next;
    }
    ++cursor;
    return c;
}

} // namespace

unsigned fold_char(const char*& cursor) {
    return fold_bounded(cursor, nullptr);
}

bool names_equal_folded(const char* text, std::size_t length, const char* name) {
    const char* end = text + length;
    while (text < end && *name != '\0')
        if (fold_bounded(text, end) != fold_bounded(name, nullptr)) return false;
    return text == end && *name == '\0';
}

bool texts_equal_folded(std::string_view a, std::string_view b) {
    const char* x = a.data();
    const char* y = b.data();
    const char* const x_end = x + a.size();
    const char* const y_end = y + b.size();
    while (x < x_end && y < y_end)
        if (fold_bounded(x, x_end) != fold_bounded(y, y_end)) return false;
    return x == x_end && y == y_end;
}
