#include "metadata/protection.h"

#include <sys/stat.h>

namespace {

constexpr std::string_view PROTECTION_LETTERS = "hsparwed";
constexpr ULONG UMASK_BITS = 0777;

ULONG bit_at_position(std::size_t position) {
    return ULONG{1} << (PROTECTION_TEXT_LENGTH - 1 - position);
}

bool is_flag_position(std::size_t position) {
    return (bit_at_position(position) & PROTECTION_FLAG_BITS) != 0;
}

} // namespace

ULONG protection_from_mode(ULONG mode) {
    ULONG protection = 0;
    if ((mode & S_IRUSR) == 0) protection |= FIBF_READ;
    if ((mode & S_IWUSR) == 0) protection |= FIBF_WRITE | FIBF_DELETE;
    if ((mode & S_IXUSR) == 0) protection |= FIBF_EXECUTE;
    return protection;
}

ULONG mode_for_protection(ULONG current_mode, ULONG protection) {
    ULONG mode = current_mode & MODE_KEPT_ON_PROTECT;
    if ((current_mode & S_IFMT) == S_IFDIR) return mode | S_IRWXU;
    if ((protection & FIBF_READ) == 0) mode |= S_IRUSR;
    if ((protection & FIBF_WRITE) == 0) mode |= S_IWUSR;
    if ((protection & FIBF_EXECUTE) == 0) mode |= S_IXUSR;
    return mode;
}

bool metadata_needed(const MetaRecord& meta, bool is_directory, ULONG mode) {
    if (!meta_comment(meta).empty()) return true;
    ULONG low = meta.protection & 0xFF;
    if ((low & PROTECTION_FLAG_BITS) != 0) return true;
    // A directory's mode keeps the owner's rwx, so every denial lives in metadata only.
    if (is_directory) return (low & PROTECTION_DENIAL_BITS) != 0;
    // ----rwed shows alike everywhere only while the mode shows it too.
    return (low & PROTECTION_DENIAL_BITS) != 0 ||
           (protection_from_mode(mode) & PROTECTION_DENIAL_BITS) != 0;
}

std::string format_protection_text(ULONG protection) {
    std::string text(PROTECTION_TEXT_LENGTH, '-');
    for (std::size_t i = 0; i < PROTECTION_TEXT_LENGTH; ++i) {
        bool set = (protection & bit_at_position(i)) != 0;
        if (set == is_flag_position(i)) text[i] = PROTECTION_LETTERS[i];
    }
    return text;
}

ULONG parse_protection_text(std::string_view text) {
    ULONG protection = 0;
    for (std::size_t i = 0; i < PROTECTION_TEXT_LENGTH; ++i) {
        bool letter = i < text.size() && text[i] == PROTECTION_LETTERS[i];
        if (letter == is_flag_position(i)) protection |= bit_at_position(i);
    }
    return protection;
}

ULONG created_file_mode(ULONG umask) {
    return 0666 & ~(umask & UMASK_BITS);
}

ULONG created_directory_mode(ULONG umask) {
    return 0777 & ~(umask & UMASK_BITS);
}
