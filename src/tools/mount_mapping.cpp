#include "tools/mount_mapping.h"

#include "metadata/names.h"
#include "metadata/protection.h"
#include "platform/dos_errors.h"
#include "platform/dos_records.h"
#include "tools/terminal_text.h"

#include <sys/stat.h>

#include <cerrno>

namespace {

struct ErrorPair {
    LONG dos;
    int host;
};

constexpr ErrorPair ERROR_TABLE[] = {
    {ERROR_NO_FREE_STORE, ENOMEM},
    {ERROR_TASK_TABLE_FULL, EAGAIN},
    {ERROR_BAD_TEMPLATE, EINVAL},
    {ERROR_BAD_NUMBER, EINVAL},
    {ERROR_REQUIRED_ARG_MISSING, EINVAL},
    {ERROR_KEY_NEEDS_ARG, EINVAL},
    {ERROR_TOO_MANY_ARGS, E2BIG},
    {ERROR_UNMATCHED_QUOTES, EINVAL},
    {ERROR_LINE_TOO_LONG, ENAMETOOLONG},
    {ERROR_FILE_NOT_OBJECT, ENOEXEC},
    {ERROR_OBJECT_IN_USE, EBUSY},
    {ERROR_OBJECT_EXISTS, EEXIST},
    {ERROR_DIR_NOT_FOUND, ENOENT},
    {ERROR_OBJECT_NOT_FOUND, ENOENT},
    {ERROR_BAD_STREAM_NAME, EINVAL},
    {ERROR_OBJECT_TOO_LARGE, EFBIG},
    {ERROR_ACTION_NOT_KNOWN, ENOSYS},
    {ERROR_INVALID_COMPONENT_NAME, EINVAL},
    {ERROR_INVALID_LOCK, EINVAL},
    {ERROR_OBJECT_WRONG_TYPE, ENOTDIR},
    {ERROR_DISK_NOT_VALIDATED, EROFS},
    {ERROR_DISK_WRITE_PROTECTED, EROFS},
    {ERROR_RENAME_ACROSS_DEVICES, EXDEV},
    {ERROR_DIRECTORY_NOT_EMPTY, ENOTEMPTY},
    {ERROR_TOO_MANY_LEVELS, ELOOP},
    {ERROR_DEVICE_NOT_MOUNTED, ENODEV},
    {ERROR_SEEK_ERROR, EINVAL},
    {ERROR_COMMENT_TOO_BIG, ERANGE},
    {ERROR_DISK_FULL, ENOSPC},
    {ERROR_DELETE_PROTECTED, EACCES},
    {ERROR_WRITE_PROTECTED, EACCES},
    {ERROR_READ_PROTECTED, EACCES},
    {ERROR_NOT_A_DOS_DISK, EMEDIUMTYPE},
    {ERROR_NO_DISK, ENOTCONN},
    {ERROR_NO_MORE_ENTRIES, ENOENT},
    {ERROR_IS_SOFT_LINK, ELOOP},
    {ERROR_OBJECT_LINKED, EMLINK},
    {ERROR_BAD_HUNK, ENOEXEC},
    {ERROR_NOT_IMPLEMENTED, ENOSYS},
    {ERROR_RECORD_NOT_LOCKED, ENOLCK},
    {ERROR_LOCK_COLLISION, ENOLCK},
    {ERROR_LOCK_TIMEOUT, ENOLCK},
    {ERROR_UNLOCK_ERROR, ENOLCK},
    {ERROR_BREAK, EINTR},
};

constexpr char UPPER_HEX[] = "0123456789ABCDEF";

void append_escape(std::string& out, unsigned char c) {
    out += '%';
    out += UPPER_HEX[c >> 4];
    out += UPPER_HEX[c & 0x0F];
}

bool allowed(LONG protection, LONG denial_bit) {
    return (protection & denial_bit) == 0;
}

} // namespace

int errno_for_dos_error(LONG error) {
    if (error == 0) return 0;
    for (const ErrorPair& pair : ERROR_TABLE)
        if (pair.dos == error) return pair.host;
    return EIO;
}

mode_t mode_for_protection_word(LONG protection) {
    mode_t owner = 0;
    if (allowed(protection, FIBF_READ)) owner |= S_IRUSR;
    if (allowed(protection, FIBF_WRITE)) owner |= S_IWUSR;
    if (allowed(protection, FIBF_EXECUTE)) owner |= S_IXUSR;
    const mode_t readable = (owner & (S_IRUSR | S_IXUSR)) >> 3;
    return owner | readable | (readable >> 3);
}

LONG protection_after_chmod(LONG current, mode_t mode) {
    LONG word = current & ~(FIBF_READ | FIBF_WRITE | FIBF_EXECUTE);
    if (!(mode & S_IRUSR)) word |= FIBF_READ;
    if (!(mode & S_IWUSR)) word |= FIBF_WRITE;
    if (!(mode & S_IXUSR)) word |= FIBF_EXECUTE;
    return word;
}

std::string protection_attribute_text(LONG protection) {
    return format_protection_text(ULONG(protection));
}

std::optional<LONG> protection_from_attribute(std::string_view value, LONG current) {
    static constexpr std::string_view LETTERS = "hsparwed";
    if (value.size() != LETTERS.size()) return std::nullopt;
    for (std::size_t i = 0; i < LETTERS.size(); ++i)
        if (value[i] != LETTERS[i] && value[i] != '-') return std::nullopt;
    const ULONG low = parse_protection_text(value);
    return LONG((ULONG(current) & ~ULONG(0xFF)) | low);
}

std::optional<std::string> amiga_name_of(std::string_view host_name, bool charset_raw) {
    if (charset_raw) {
        if (host_name.size() > MOUNT_NAME_MAX) return std::nullopt;
        return std::string(host_name);
    }
    std::string name;
    std::size_t start = 0;
    for (;;) {
        const std::size_t special = host_name.find_first_of("%:", start);
        name += terminal_to_amiga(host_name.substr(start, special - start));
        if (special == std::string_view::npos) break;
        append_escape(name, static_cast<unsigned char>(host_name[special]));
        start = special + 1;
    }
    if (name.size() > MOUNT_NAME_MAX) return std::nullopt;
    return name;
}

std::string host_name_of(std::string_view amiga_name, bool charset_raw) {
    if (charset_raw) return std::string(amiga_name);
    std::string name;
    name.reserve(amiga_name.size());
    for (std::size_t i = 0; i < amiga_name.size(); ++i) {
        const int escaped = percent_escape_at(amiga_name, i);
        if (escaped >= 0) {
            // The escape stands for the server's byte, which is the host's.
            name += static_cast<char>(escaped);
            i += PERCENT_ESCAPE_LENGTH - 1;
            continue;
        }
        name += amiga_to_terminal(amiga_name.substr(i, 1));
    }
    return name;
}

std::optional<std::vector<std::string>> amiga_components_of(std::string_view path,
                                                            bool charset_raw) {
    std::vector<std::string> components;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) {
            std::optional<std::string> name =
                amiga_name_of(path.substr(start, end - start), charset_raw);
            if (!name) return std::nullopt;
            components.push_back(std::move(*name));
        }
        start = end + 1;
    }
    return components;
}

std::vector<std::string> path_pieces(const std::vector<std::string>& components, std::size_t most) {
    std::vector<std::string> pieces;
    std::string piece;
    for (const std::string& component : components) {
        if (!piece.empty() && piece.size() + 1 + component.size() > most) {
            pieces.push_back(std::move(piece));
            piece.clear();
        }
        if (!piece.empty()) piece += '/';
        piece += component;
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    return pieces;
}
