// The "_UAEFSDB.___" directory database: 600-byte records back to back, no header, one per
// object of the directory that has Amiga attributes. Bytes after the last complete record are
// ignored. A record:
//
//     offset  size  field
//          0     1  valid    non-zero: in use (written as 1); 0: free or deleted
//          1     4  mode     protection word, big-endian
//          5   257  aname    name in the Amiga character set, NUL-terminated and NUL-padded
//        262   257  nname    name exactly as the server holds it, same form
//        519    81  comment  Amiga character set, NUL-terminated and NUL-padded
//
// There is no date. The functions work on an image of the file's bytes and never write it.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "metadata/meta_record.h"
#include "metadata/names.h" // FSDB_FILE_NAME
#include "platform/types.h"

constexpr std::size_t FSDB_VALID_OFFSET = 0;
constexpr std::size_t FSDB_MODE_OFFSET = 1;
constexpr std::size_t FSDB_MODE_SIZE = 4;
constexpr std::size_t FSDB_ANAME_OFFSET = FSDB_MODE_OFFSET + FSDB_MODE_SIZE;
constexpr std::size_t FSDB_NAME_SIZE = 257;
constexpr std::size_t FSDB_NNAME_OFFSET = FSDB_ANAME_OFFSET + FSDB_NAME_SIZE;
constexpr std::size_t FSDB_COMMENT_OFFSET = FSDB_NNAME_OFFSET + FSDB_NAME_SIZE;
constexpr std::size_t FSDB_COMMENT_SIZE = 81;
constexpr std::size_t FSDB_RECORD_SIZE = FSDB_COMMENT_OFFSET + FSDB_COMMENT_SIZE;
static_assert(FSDB_NNAME_OFFSET == 262 && FSDB_COMMENT_OFFSET == 519 && FSDB_RECORD_SIZE == 600);

constexpr std::size_t FSDB_NAME_MAX = FSDB_NAME_SIZE - 1;        // characters kept of a name
constexpr std::size_t FSDB_COMMENT_MAX = FSDB_COMMENT_SIZE - 1;  // characters kept of a comment
constexpr std::size_t FSDB_READ_LIMIT = 4000 * FSDB_RECORD_SIZE; // bytes read, and walked

using FsdbImage = std::span<const UBYTE>;
using FsdbRecord = std::array<UBYTE, FSDB_RECORD_SIZE>;

// Byte offset of the first complete record whose nname is server_name (case-sensitive), or -1;
// with valid_only, records whose valid byte is 0 are passed over. A name of FSDB_NAME_MAX or
// more characters never matches. Only the first FSDB_READ_LIMIT bytes are walked.
[[nodiscard]] long fsdb_find(FsdbImage image, std::string_view server_name, bool valid_only);

// The attributes of the first valid record for server_name, with flags META_PROTECTION |
// META_COMMENT: the 32-bit mode and at most META_COMMENT_MAX characters of the comment.
[[nodiscard]] std::optional<MetaRecord> fsdb_to_meta(FsdbImage image, std::string_view server_name);

// Complete records whose valid byte is not 0.
[[nodiscard]] std::size_t fsdb_count_valid(FsdbImage image);

// Where a record for a name the image does not hold is added: behind the last complete record.
[[nodiscard]] std::size_t fsdb_append_offset(std::size_t image_length);

// The record at offset (a complete record of the image) rewritten in use with the protection's
// low eight bits and, when comment is given, that comment (at most 80 characters): every other
// byte stays as it was, the names and the protection's upper bits among them, so that a record
// another writer made keeps what it held (an Amiga name that differs from the server's).
[[nodiscard]] FsdbRecord fsdb_rewrite_record(FsdbImage image, std::size_t offset, ULONG protection,
                                             const std::string_view* comment = nullptr);

// A record with valid written as 1 or 0 and at most 256, 256 and 80 characters of the names and
// the comment (each cut at a NUL), the rest of the record zero.
[[nodiscard]] FsdbRecord fsdb_build_record(bool valid, ULONG protection,
                                           std::string_view amiga_name,
                                           std::string_view server_name, std::string_view comment);
