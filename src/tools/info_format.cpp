#include "tools/info_format.h"

#include <cstdio>

const char INFO_HEADER[] = "Unit       Size    Used    Free Full Errs   State    Type Name";

namespace {

constexpr char UNITS[] = "KMGTPE";
constexpr unsigned UNIT_SHIFT = 10;
constexpr uint64_t DECIMAL_BELOW = 10;

std::string state_text(LONG disk_state) {
    switch (disk_state) {
    case ID_WRITE_PROTECTED: return "Read Only";
    case ID_VALIDATING: return "Validating";
    default: return "Read/Write";
    }
}

// The disk type's letters, as its four bytes spell them: a trailing zero is dropped and a small
// last byte is shown as its digit (DOS\1 reads DOS1).
std::string type_text(LONG disk_type) {
    if (disk_type == ID_NFS_DISK) return "NFS";
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        auto c = static_cast<unsigned char>(static_cast<ULONG>(disk_type) >> shift);
        if (shift == 0 && c < 10) {
            if (c) text += static_cast<char>('0' + c);
        } else {
            text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
        }
    }
    return text;
}

} // namespace

std::string format_size(uint64_t bytes) {
    unsigned unit = 0;
    unsigned shift = UNIT_SHIFT;
    while (unit + 1 < sizeof UNITS - 1 && (bytes >> shift) >= (uint64_t(1) << UNIT_SHIFT)) {
        ++unit;
        shift += UNIT_SHIFT;
    }
    const uint64_t whole = bytes >> shift;
    char text[32];
    if (whole < DECIMAL_BELOW) {
        const uint64_t rest = bytes - (whole << shift);
        // rest < 2^shift and shift is at most 60, so ten times it still fits.
        const uint64_t tenth = (rest * 10) >> shift;
        std::snprintf(text, sizeof text, "%llu.%llu%c", (unsigned long long)whole,
                      (unsigned long long)tenth, UNITS[unit]);
    } else {
        std::snprintf(text, sizeof text, "%llu%c", (unsigned long long)whole, UNITS[unit]);
    }
    return text;
}

std::string format_info_line(std::string_view unit, const InfoData& info,
                             std::string_view volume_name) {
    const uint64_t blocks = static_cast<ULONG>(info.id_NumBlocks);
    const uint64_t used = static_cast<ULONG>(info.id_NumBlocksUsed);
    const uint64_t free_blocks = used < blocks ? blocks - used : 0;
    const uint64_t bytes = blocks * static_cast<ULONG>(info.id_BytesPerBlock);
    const uint64_t full = blocks ? (used < blocks ? used : blocks) * 100 / blocks : 100;
    char line[256];
    std::snprintf(line, sizeof line, "%-10.*s %4s %7llu %7llu %3llu%% %4ld %-10s %4s ",
                  int(unit.size()), unit.data(), format_size(bytes).c_str(),
                  (unsigned long long)used, (unsigned long long)free_blocks,
                  (unsigned long long)full, long(info.id_NumSoftErrors),
                  state_text(info.id_DiskState).c_str(), type_text(info.id_DiskType).c_str());
    return std::string(line) + std::string(volume_name);
}

std::string format_block_size_line(std::string_view unit, const InfoData& info) {
    return std::string(unit) + " " + std::to_string(static_cast<ULONG>(info.id_BytesPerBlock)) +
           " bytes a block";
}
