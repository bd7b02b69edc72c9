// The Amiga attributes of one object as the metadata files hold them. A plain value: it holds
// no pointer and is copied as a whole by requests, cache slots and write-backs.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/dos_records.h"
#include "platform/types.h"

constexpr UBYTE META_PROTECTION = 0x01; // protection is valid
constexpr UBYTE META_DATE = 0x02;       // date is valid
constexpr UBYTE META_COMMENT = 0x04;    // comment is valid

constexpr std::size_t META_COMMENT_SIZE = 80;                   // the array, terminator included
constexpr std::size_t META_COMMENT_MAX = META_COMMENT_SIZE - 1; // characters

struct MetaRecord {
    UBYTE flags = 0; // 0: no metadata
    ULONG protection = 0;
    DateStamp date{}; // local time
    char comment[META_COMMENT_SIZE]{};
};

// The comment's characters; tolerant of a record whose array lost its terminator.
inline std::string_view meta_comment(const MetaRecord& meta) {
    std::string_view all(meta.comment, META_COMMENT_MAX);
    return all.substr(0, all.find('\0'));
}

// Stores at most META_COMMENT_MAX characters (up to the first NUL) and terminates.
inline void set_meta_comment(MetaRecord& meta, std::string_view text) {
    text = text.substr(0, text.find('\0'));
    if (text.size() > META_COMMENT_MAX) text = text.substr(0, META_COMMENT_MAX);
    std::size_t n = text.copy(meta.comment, text.size());
    for (std::size_t i = n; i < META_COMMENT_SIZE; ++i)
        meta.comment[i] = '\0';
}
