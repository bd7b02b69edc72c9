// The lines of the Info command, in the shape AmigaDOS shows them: the unit, its size, the used
// and free blocks, how full it is, the soft errors, the state, the disk type and the volume.
#pragma once

#include "platform/dos_records.h"

#include <cstdint>
#include <string>
#include <string_view>

extern const char INFO_HEADER[];

// A size in binary units from K up, with one decimal while below 10 of the unit: 0.5K, 837K,
// 1.2G, 123M. Figures are cut, never rounded up, so a volume never looks larger than it is.
std::string format_size(uint64_t bytes);

// The line of one unit ("NFS0:"), its columns under INFO_HEADER's; volume_name is shown as
// given (already converted for the terminal).
std::string format_info_line(std::string_view unit, const InfoData& info,
                             std::string_view volume_name);

// The size of the unit's blocks, which the counts of its line are in: "NFS0: 2048 bytes a block".
std::string format_block_size_line(std::string_view unit, const InfoData& info);
