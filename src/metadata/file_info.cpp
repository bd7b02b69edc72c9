#include "metadata/file_info.h"

#include <sys/stat.h>

#include <cstring>

#include "metadata/big_endian.h"
#include "metadata/names.h"
#include "metadata/protection.h"
#include "time/datestamp.h"

static_assert(FIB_SIZE64_OFFSET >= offsetof(FileInfoBlock, fib_Reserved));
static_assert(FIB_BLOCKS64_OFFSET + 8 <= sizeof(FileInfoBlock));

namespace {

constexpr UQUAD LARGEST_32BIT_SIZE = 0x7FFFFFFF;
constexpr ULONG ID_MASK = 0xFFFF;

// Byte 0 the length, then the characters; the cleared block supplies any terminator.
void store_counted(char* field, std::string_view text) {
    field[0] = static_cast<char>(text.size());
    text.copy(field + 1, text.size());
}

void fill_name(FileInfoBlock& fib, const FibObject& object, std::string_view volume_name,
               bool charset_raw) {
    if (object.is_root) {
        store_counted(fib.fib_FileName, volume_name.substr(0, FIB_VOLUME_NAME_MAX));
        return;
    }
    char converted[sizeof fib.fib_FileName];
    server_to_amiga_name(object.name, converted, sizeof converted, charset_raw);
    std::string_view name(converted);
    store_counted(fib.fib_FileName, name.substr(0, FIB_NAME_MAX));
}

// Written as a quotient and a remainder so that a size near 2^64 cannot wrap.
UQUAD block_count(UQUAD size) {
    return size / FIB_BLOCK_SIZE + (size % FIB_BLOCK_SIZE != 0 ? 1 : 0);
}

} // namespace

void fill_file_info(FileInfoBlock& fib, const FibObject& object, const MetaRecord* meta,
                    const ZoneRule& zone, std::string_view volume_name, bool charset_raw) {
    std::memset(&fib, 0, sizeof fib);
    bool is_directory = object.is_root || object.kind == NFS_KIND_DIRECTORY;

    fill_name(fib, object, volume_name, charset_raw);
    fib.fib_DiskKey = static_cast<LONG>(object.inode);
    LONG type = object.is_root ? ST_ROOT : is_directory ? ST_USERDIR : ST_FILE;
    fib.fib_DirEntryType = type;
    fib.fib_EntryType = type;
    fib.fib_Protection = static_cast<LONG>(protection_from_mode(object.mode));

    UQUAD size64 = is_directory ? 0 : object.size;
    fib.fib_Size = size64 <= LARGEST_32BIT_SIZE ? static_cast<LONG>(size64) : 0;
    UQUAD blocks = block_count(object.size);
    fib.fib_NumBlocks = static_cast<LONG>(blocks);
    auto* bytes = reinterpret_cast<uint8_t*>(&fib);
    store_be64(bytes + FIB_SIZE64_OFFSET, size64);
    store_be64(bytes + FIB_BLOCKS64_OFFSET, blocks);

    fib.fib_Date = utc_to_datestamp(zone, object.mtime);
    fib.fib_OwnerUID = static_cast<UWORD>(object.uid & ID_MASK);
    fib.fib_OwnerGID = static_cast<UWORD>(object.gid & ID_MASK);

    if (meta == nullptr || object.is_root) return;
    if (meta->flags & META_PROTECTION) fib.fib_Protection = static_cast<LONG>(meta->protection);
    if (meta->flags & META_DATE) fib.fib_Date = meta->date;
    if (meta->flags & META_COMMENT) store_counted(fib.fib_Comment, meta_comment(*meta));
}

void fill_file_info_from_stat(FileInfoBlock& fib, std::string_view path, const nfs_stat_64& stat,
                              const MetaRecord* meta, const ZoneRule& zone,
                              std::string_view volume_name, bool charset_raw) {
    FibObject object;
    std::size_t slash = path.rfind('/');
    object.name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    object.is_root = path == "/";
    ULONG type = static_cast<ULONG>(stat.nfs_mode) & S_IFMT;
    object.kind = type == S_IFDIR   ? NFS_KIND_DIRECTORY
                  : type == S_IFLNK ? NFS_KIND_SYMLINK
                                    : NFS_KIND_FILE;
    object.mode = static_cast<ULONG>(stat.nfs_mode);
    object.size = stat.nfs_size;
    object.mtime = static_cast<QUAD>(stat.nfs_mtime);
    object.uid = static_cast<ULONG>(stat.nfs_uid);
    object.gid = static_cast<ULONG>(stat.nfs_gid);
    object.inode = stat.nfs_ino;
    fill_file_info(fib, object, meta, zone, volume_name, charset_raw);
}
