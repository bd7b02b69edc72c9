#include "tools/terminal_text.h"

namespace {

constexpr char UPPER_HEX[] = "0123456789ABCDEF";
constexpr unsigned FIRST_SHOWABLE_LATIN1 = 0xA0;
constexpr unsigned LAST_LATIN1 = 0xFF;

bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

void append_escape(std::string& out, unsigned char c) {
    out += '%';
    out += UPPER_HEX[c >> 4];
    out += UPPER_HEX[c & 0x0F];
}

// The length of the well-formed UTF-8 sequence at text[at] (shortest form, no surrogates, at
// most U+10FFFF) and its code point; 0 when the bytes there do not form one.
std::size_t utf8_sequence_at(std::string_view text, std::size_t at, unsigned& code) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length;
    unsigned minimum;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, minimum = 0x80, code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, minimum = 0x800, code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, minimum = 0x10000, code = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() - at < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if (!is_continuation(next)) return 0;
        code = (code << 6) | (next & 0x3Fu);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

} // namespace

std::string terminal_to_amiga(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        unsigned code = 0;
        const std::size_t length = utf8_sequence_at(utf8, i, code);
        if (length == 0) {
            append_escape(out, c);
            ++i;
        } else if (code >= FIRST_SHOWABLE_LATIN1 && code <= LAST_LATIN1) {
            out += static_cast<char>(code);
            i += length;
        } else {
            for (std::size_t k = 0; k < length; ++k)
                append_escape(out, static_cast<unsigned char>(utf8[i++]));
        }
    }
    return out;
}

std::string amiga_to_terminal(std::string_view latin1) {
    std::string out;
    out.reserve(latin1.size());
    for (char ch : latin1) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}
