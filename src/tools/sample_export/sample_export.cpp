// corvane-sample-export DIR: gives the demo's sample export (scripts/demo) its Amiga attributes,
// written on the export's disk in the formats of the UAE emulators with the handler's own
// codecs: a ".uaem" sidecar beside some objects and a "_UAEFSDB.___" database holding the
// others. Objects the sample lacks are passed over; existing metadata files are replaced.
#include "metadata/fsdb_format.h"
#include "metadata/names.h"
#include "metadata/uaem_format.h"
#include "time/calendar.h"

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

enum class Carrier { sidecar, database };

struct SampleAttributes {
    const char* path; // below the export, as the server's disk holds it (UTF-8)
    Carrier carrier;
    ULONG protection;
    const char* comment; // Amiga character set (ISO 8859-1)
};

constexpr SampleAttributes SAMPLE[] = {
    {"S/Startup-Sequence", Carrier::sidecar, 0x40, "Runs when the volume boots"}, // s
    {"Docs/About.txt", Carrier::sidecar, 0x00, "What this volume is"},
    {"A/b/ReadMe.txt", Carrier::database, 0x05, "Read me: kept in the database"},    // no w, d
    {"caf\xC3\xA9/Men\xC3\xBC.txt", Carrier::database, 0x10, "Caff\xE8 e cornetto"}, // a
};

// The object's modification time as a local DateStamp, as the emulators write sidecar dates.
DateStamp local_date_of(const fs::path& object) {
    struct stat st {};
    if (stat(object.c_str(), &st) != 0) return DateStamp{};
    std::tm local{};
    localtime_r(&st.st_mtime, &local);
    return DateStamp{
        LONG(days_from_civil_1978(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday)),
        local.tm_hour * 60 + local.tm_min, local.tm_sec * TICKS_PER_SECOND};
}

bool write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return bool(out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: corvane-sample-export EXPORT_DIR\n";
        return 2;
    }
    const fs::path root = argv[1];
    std::map<fs::path, std::string> databases; // directory -> image
    int failures = 0;
    for (const SampleAttributes& a : SAMPLE) {
        const fs::path object = root / a.path;
        if (!fs::exists(object)) {
            std::cout << "passed over (missing): " << a.path << "\n";
            continue;
        }
        if (a.carrier == Carrier::sidecar) {
            MetaRecord meta;
            meta.flags = META_PROTECTION | META_DATE | META_COMMENT;
            meta.protection = a.protection;
            meta.date = local_date_of(object);
            set_meta_comment(meta, a.comment);
            const fs::path sidecar = object.string() + std::string(UAEM_SUFFIX);
            if (!write_file(sidecar, uaem_format(meta))) ++failures;
            std::cout << "sidecar:  " << fs::relative(sidecar, root).string() << "\n";
            continue;
        }
        const std::string server_name = object.filename().string();
        char amiga_name[FSDB_NAME_SIZE];
        server_to_amiga_name(server_name, amiga_name, sizeof amiga_name, false);
        FsdbRecord record =
            fsdb_build_record(true, a.protection, amiga_name, server_name, a.comment);
        databases[object.parent_path()].append(reinterpret_cast<const char*>(record.data()),
                                               record.size());
    }
    for (const auto& [directory, image] : databases) {
        const fs::path database = directory / std::string(FSDB_FILE_NAME);
        if (!write_file(database, image)) ++failures;
        std::cout << "database: " << fs::relative(database, root).string() << " ("
                  << image.size() / FSDB_RECORD_SIZE << " records)\n";
    }
    if (failures) std::cerr << "corvane-sample-export: " << failures << " files not written\n";
    return failures ? 1 : 0;
}
