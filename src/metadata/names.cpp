#include "metadata/names.h"

namespace {

constexpr std::size_t MIN_OUTPUT_SIZE = 4; // room for one converted byte plus the terminator
constexpr std::size_t SPARE_FOR_NEXT = 3;  // what one more input byte may need, terminator included
constexpr char UPPER_HEX[] = "0123456789ABCDEF";

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Writes into a fixed buffer, keeping the last byte for the terminator.
class AmigaNameWriter {
  public:
    AmigaNameWriter(char* out, std::size_t out_size) : out_(out), limit_(out_size - 1) {}

    void plain(unsigned char c) {
        if (length_ < limit_) out_[length_++] = static_cast<char>(c);
    }
    // An escape is written only when one byte stays free behind it before the terminator.
    void escape(unsigned char c) {
        if (length_ + PERCENT_ESCAPE_LENGTH >= limit_) return;
        out_[length_++] = '%';
        out_[length_++] = UPPER_HEX[c >> 4];
        out_[length_++] = UPPER_HEX[c & 0x0F];
    }
    void finish() { out_[length_] = '\0'; }

  private:
    char* out_;
    std::size_t limit_;
    std::size_t length_ = 0;
};

bool ends_with_ascii_nocase(std::string_view name, std::string_view suffix) {
    if (name.size() < suffix.size()) return false;
    std::string_view tail = name.substr(name.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

} // namespace

int amiga_to_server_name(std::string_view text, char* out, std::size_t out_size, bool charset_raw) {
    if (out_size < MIN_OUTPUT_SIZE) return -1;
    std::size_t length = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '\0') return -1;
        if (charset_raw) {
            out[length++] = static_cast<char>(c);
            ++i;
        } else if (int value = percent_escape_at(text, i); value >= 0) {
            if (value == 0) return -1;
            out[length++] = static_cast<char>(value);
            i += PERCENT_ESCAPE_LENGTH;
        } else if (c >= 0x80) {
            out[length++] = static_cast<char>(0xC0 | (c >> 6));
            out[length++] = static_cast<char>(0x80 | (c & 0x3F));
            ++i;
        } else {
            out[length++] = static_cast<char>(c);
            ++i;
        }
        if (i < text.size() && length + SPARE_FOR_NEXT >= out_size) return -1;
    }
    out[length] = '\0';
    return static_cast<int>(length);
}

void server_to_amiga_name(std::string_view name, char* out, std::size_t out_size,
                          bool charset_raw) {
    if (out_size == 0) return;
    name = name.substr(0, name.find('\0'));
    if (charset_raw) {
        std::size_t n = name.size() < out_size - 1 ? name.size() : out_size - 1;
        name.copy(out, n);
        out[n] = '\0';
        return;
    }
    AmigaNameWriter writer(out, out_size);
    std::size_t i = 0;
    while (i < name.size()) {
        auto c = static_cast<unsigned char>(name[i]);
        if (c == '%' || c == ':') {
            writer.escape(c);
            ++i;
        } else if (c < 0x80) {
            writer.plain(c);
            ++i;
        } else if (c >= 0xC0 && c <= 0xDF && i + 1 < name.size() &&
                   is_continuation(static_cast<unsigned char>(name[i + 1]))) {
            auto next = static_cast<unsigned char>(name[i + 1]);
            unsigned code = ((c & 0x1Fu) << 6) | (next & 0x3Fu);
            if (code >= 0xA0 && code <= 0xFF) {
                writer.plain(static_cast<unsigned char>(code));
            } else {
                writer.escape(c);
                writer.escape(next);
            }
            i += 2;
        } else if (c >= 0xE0 && c <= 0xF7) {
            // Three- and four-byte sequences have no ISO 8859-1 form: the whole run is escaped,
            // its followers taken as they come.
            std::size_t run = c <= 0xEF ? 3 : 4;
            for (std::size_t k = 0; k < run && i < name.size(); ++k, ++i)
                writer.escape(static_cast<unsigned char>(name[i]));
        } else {
            writer.escape(c);
            ++i;
        }
    }
    writer.finish();
}

int percent_escape_at(std::string_view text, std::size_t at) {
    if (at + 2 >= text.size() || text[at] != '%') return -1;
    int high = hex_value(static_cast<unsigned char>(text[at + 1]));
    int low = hex_value(static_cast<unsigned char>(text[at + 2]));
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

bool is_metadata_name(std::string_view name) {
    return ends_with_ascii_nocase(name, UAEM_SUFFIX) ||
           ends_with_ascii_nocase(name, UAEM_TEMP_SUFFIX) || name == FSDB_FILE_NAME;
}
