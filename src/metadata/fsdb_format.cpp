#include "metadata/fsdb_format.h"

#include <algorithm>

#include "metadata/big_endian.h"

namespace {

std::size_t walked_length(FsdbImage image) {
    return std::min(image.size(), FSDB_READ_LIMIT);
}

bool record_is_valid(const UBYTE* record) {
    return record[FSDB_VALID_OFFSET] != 0;
}

// The field holds the name and its terminator; a field without a terminator matches nothing.
bool name_field_equals(const UBYTE* field, std::string_view name) {
    return name.size() < FSDB_NAME_MAX &&
           std::equal(name.begin(), name.end(), field,
                      [](char c, UBYTE b) { return static_cast<UBYTE>(c) == b; }) &&
           field[name.size()] == 0;
}

// Characters up to the first NUL, at most max_length of them.
std::string_view field_text(const UBYTE* field, std::size_t max_length) {
    std::string_view all(reinterpret_cast<const char*>(field), max_length);
    return all.substr(0, all.find('\0'));
}

void store_field(UBYTE* field, std::string_view text, std::size_t max_length) {
    text = text.substr(0, text.find('\0'));
    std::copy_n(text.begin(), std::min(text.size(), max_length), field);
}

} // namespace

long fsdb_find(FsdbImage image, std::string_view server_name, bool valid_only) {
    std::size_t length = walked_length(image);
    for (std::size_t at = 0; at + FSDB_RECORD_SIZE <= length; at += FSDB_RECORD_SIZE) {
        const UBYTE* record = image.data() + at;
        if (valid_only && !record_is_valid(record)) continue;
        if (name_field_equals(record + FSDB_NNAME_OFFSET, server_name))
            return static_cast<long>(at);
    }
    return -1;
}

std::optional<MetaRecord> fsdb_to_meta(FsdbImage image, std::string_view server_name) {
    long at = fsdb_find(image, server_name, true);
    if (at < 0) return std::nullopt;
    const UBYTE* record = image.data() + at;
    MetaRecord meta;
    meta.flags = META_PROTECTION | META_COMMENT;
    meta.protection = load_be32(record + FSDB_MODE_OFFSET);
    set_meta_comment(meta, field_text(record + FSDB_COMMENT_OFFSET, META_COMMENT_MAX));
    return meta;
}

std::size_t fsdb_count_valid(FsdbImage image) {
    std::size_t length = walked_length(image);
    std::size_t count = 0;
    for (std::size_t at = 0; at + FSDB_RECORD_SIZE <= length; at += FSDB_RECORD_SIZE)
        if (record_is_valid(image.data() + at)) ++count;
    return count;
}

std::size_t fsdb_append_offset(std::size_t image_length) {
    return image_length / FSDB_RECORD_SIZE * FSDB_RECORD_SIZE;
}

FsdbRecord fsdb_rewrite_record(FsdbImage image, std::size_t offset, ULONG protection,
                               const std::string_view* comment) {
    FsdbRecord record{};
    std::copy_n(image.data() + offset, FSDB_RECORD_SIZE, record.begin());
    record[FSDB_VALID_OFFSET] = 1;
    const ULONG kept = load_be32(record.data() + FSDB_MODE_OFFSET) & ~ULONG(0xFF);
    store_be32(record.data() + FSDB_MODE_OFFSET, kept | (protection & 0xFF));
    if (comment) {
        std::fill_n(record.begin() + FSDB_COMMENT_OFFSET, FSDB_COMMENT_SIZE, UBYTE(0));
        store_field(record.data() + FSDB_COMMENT_OFFSET, *comment, FSDB_COMMENT_MAX);
    }
    return record;
}

FsdbRecord fsdb_build_record(bool valid, ULONG protection, std::string_view amiga_name,
                             std::string_view server_name, std::string_view comment) {
    FsdbRecord record{};
    record[FSDB_VALID_OFFSET] = valid ? 1 : 0;
    store_be32(record.data() + FSDB_MODE_OFFSET, protection);
    store_field(record.data() + FSDB_ANAME_OFFSET, amiga_name, FSDB_NAME_MAX);
    store_field(record.data() + FSDB_NNAME_OFFSET, server_name, FSDB_NAME_MAX);
    store_field(record.data() + FSDB_COMMENT_OFFSET, comment, FSDB_COMMENT_MAX);
    return record;
}
