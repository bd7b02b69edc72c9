// Sidecars come from other programs and other hosts. Any bytes must either be refused or give a
// record in range that is written back as a line reading the same.
#include "metadata/uaem_format.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

static void check(bool condition) {
    if (!condition) std::abort();
}

static void check_in_range(const MetaRecord& meta) {
    check(meta.flags == (META_PROTECTION | META_DATE | META_COMMENT));
    check(meta.protection <= 0xFF);
    check(meta.date.ds_Days >= 0 && meta.date.ds_Minute >= 0 && meta.date.ds_Minute < 1440 &&
          meta.date.ds_Tick >= 0 && meta.date.ds_Tick < 3000);
    check(std::memchr(meta.comment, '\0', sizeof meta.comment) != nullptr);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The handler parses at most the first UAEM_READ_LIMIT bytes of a sidecar.
    std::string_view text(reinterpret_cast<const char*>(data), std::min(size, UAEM_READ_LIMIT));
    std::optional<MetaRecord> meta = uaem_parse(text);
    if (!meta) return 0;
    check_in_range(*meta);

    std::string line = uaem_format(*meta);
    check(line.size() < 300 && line.back() == '\n');
    std::optional<MetaRecord> back = uaem_parse(line);
    check(back.has_value());
    check_in_range(*back);
    check(back->protection == meta->protection);
    check(back->date.ds_Days == meta->date.ds_Days &&
          back->date.ds_Minute == meta->date.ds_Minute && back->date.ds_Tick == meta->date.ds_Tick);
    check(meta_comment(*back) == meta_comment(*meta));
    return 0;
}
