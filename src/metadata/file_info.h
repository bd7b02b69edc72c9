// Filling a FileInfoBlock from what the server reported about one object and from its Amiga
// attributes, if any. Pure: the caller has fetched the attributes and looked up the metadata.
#pragma once

#include <string_view>

#include "metadata/meta_record.h"
#include "net/nfs_client.h"
#include "platform/dos_records.h"
#include "platform/types.h"
#include "time/time_zone.h"

// NFS object types (ftype3) as listings report them; any other type is shown as a file.
constexpr ULONG NFS_KIND_FILE = 1;
constexpr ULONG NFS_KIND_DIRECTORY = 2;
constexpr ULONG NFS_KIND_SYMLINK = 5;

// The 64-bit size and block count of large files, big-endian, in the reserved tail.
constexpr std::size_t FIB_SIZE64_OFFSET = 228;
constexpr std::size_t FIB_BLOCKS64_OFFSET = 236;
constexpr std::size_t FIB_NAME_MAX = 106;        // a server name is shown with at most this many
constexpr std::size_t FIB_VOLUME_NAME_MAX = 107; // the root shows the volume name with at most this
constexpr UQUAD FIB_BLOCK_SIZE = 512;

// One object as the server describes it.
struct FibObject {
    std::string_view name; // last path component, as the server spells it
    ULONG kind = NFS_KIND_FILE;
    ULONG mode = 0;
    UQUAD size = 0;
    QUAD mtime = 0; // seconds since 1970-01-01 UTC
    ULONG uid = 0;
    ULONG gid = 0;
    UQUAD inode = 0;
    bool is_root = false;
};

// Clears the whole block and fills it. The root shows volume_name and ST_ROOT and ignores meta;
// otherwise meta (when given) replaces the protection and the date its flags mark valid and
// supplies the comment. Directories show size 0 but the blocks of their server size.
void fill_file_info(FileInfoBlock& fib, const FibObject& object, const MetaRecord* meta,
                    const ZoneRule& zone, std::string_view volume_name, bool charset_raw);

// The same from a stat of path: the name is what follows the last '/', the root is "/", and
// the kind comes from the mode's type field. Sub-second times are not used.
void fill_file_info_from_stat(FileInfoBlock& fib, std::string_view path, const nfs_stat_64& stat,
                              const MetaRecord* meta, const ZoneRule& zone,
                              std::string_view volume_name, bool charset_raw);
