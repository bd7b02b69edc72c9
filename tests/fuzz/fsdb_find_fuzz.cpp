// Databases come from other programs. For any image and name the lookups must stay inside the
// image, agree with each other, and find a record written for the name behind the last one.
#include "metadata/fsdb_format.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

static void check(bool condition) {
    if (!condition) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte gives the name's length, the name follows, the rest is the image.
    if (size == 0) return 0;
    std::size_t name_length = std::min<std::size_t>(data[0], size - 1);
    std::string_view name(reinterpret_cast<const char*>(data + 1), name_length);
    FsdbImage image(data + 1 + name_length, size - 1 - name_length);

    long any = fsdb_find(image, name, false);
    long valid = fsdb_find(image, name, true);
    for (long at : {any, valid}) {
        check(at >= -1);
        if (at >= 0) {
            check(at % static_cast<long>(FSDB_RECORD_SIZE) == 0);
            check(static_cast<std::size_t>(at) + FSDB_RECORD_SIZE <= image.size());
        }
    }
    check(valid < 0 || (image[static_cast<std::size_t>(valid)] != 0 && any >= 0 && any <= valid));
    std::size_t count = fsdb_count_valid(image);
    check(count <= image.size() / FSDB_RECORD_SIZE);
    check(valid < 0 || count > 0);

    std::optional<MetaRecord> meta = fsdb_to_meta(image, name);
    check(meta.has_value() == (valid >= 0));
    if (meta) check(meta_comment(*meta).size() <= META_COMMENT_MAX);

    // A record added behind the last complete one is found, unless an earlier one wins.
    if (name.find('\0') != std::string_view::npos || name.size() >= FSDB_NAME_MAX) return 0;
    std::size_t end = fsdb_append_offset(image.size());
    std::vector<UBYTE> grown(image.begin(), image.begin() + static_cast<long>(end));
    FsdbRecord record = fsdb_build_record(true, 0x0F, name, name, "comment");
    grown.insert(grown.end(), record.begin(), record.end());
    if (grown.size() > FSDB_READ_LIMIT) return 0;
    long found = fsdb_find(grown, name, true);
    check(found >= 0 && found <= static_cast<long>(end));
    check(found != static_cast<long>(end) || valid < 0);
    check(fsdb_count_valid(grown) == fsdb_count_valid(FsdbImage(grown.data(), end)) + 1);
    return 0;
}
