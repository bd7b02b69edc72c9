#include "core/config.h"

#include "platform/exec.h"
#include "platform/readargs.h"

#include <array>

namespace {

enum Item {
    SERVER,
    EXPORT,
    VOLUME,
    UID,
    GID,
    TIMEOUT,
    RSIZE,
    CHARSET,
    LOG,
    CASE,
    WSIZE,
    SYNC,
    UMASK,
    READONLY,
    PAR,
    NOTIFYPOLL,
    TZ,
    UAEMETA,
    HARD,
    UAEFSDB,
    ITEM_COUNT
};

std::string template_without_required() {
    std::string t = OPTIONS_TEMPLATE;
    for (size_t at; (at = t.find("/A")) != std::string::npos;)
        t.erase(at, 2);
    return t;
}

bool ascii_equal_folded(char a, char b) {
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
    return fold(a) == fold(b);
}

// Octal with leading blanks and a sign allowed; stops at the first non-octal character.
// An octal number, blanks around it allowed; nothing when the text is anything else (a mask read
// as far as it goes would give a file mode nobody asked for).
std::optional<ULONG> parse_octal(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p < '0' || *p > '7') return std::nullopt;
    ULONG value = 0;
    for (; *p >= '0' && *p <= '7'; ++p)
        value = (value * 8 + ULONG(*p - '0')) & 07777;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p != '\0') return std::nullopt;
    return value;
}

std::optional<std::string> text_of(SIPTR entry) {
    if (entry == 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(entry));
}

void take_number(LONG& field, SIPTR entry) {
    if (entry) field = *reinterpret_cast<const LONG*>(entry);
}

bool word_value(SIPTR entry, const char* word) {
    return option_equals(reinterpret_cast<const char*>(entry), word);
}

} // namespace

bool option_equals(const char* value, const char* word) {
    if (value == nullptr || word == nullptr) return false;
    for (; *value && *word; ++value, ++word)
        if (!ascii_equal_folded(*value, *word)) return false;
    return *value == '\0' && *word == '\0';
}

bool parse_options(HandlerConfig& config, BPTR startup, const char* device_name, LONG* refusal) {
    if (refusal) *refusal = ERROR_BAD_TEMPLATE;
    std::array<SIPTR, ITEM_COUNT> array{};
    const std::string tmpl = template_without_required();
    RDArgs* rdargs = nullptr;

    // Only a value that points into memory of ours can be a start-up string; small numbers are
    // what mount entries without one carry.
    if (startup > 1024 && TypeOfMem(BADDR(startup))) {
        std::string line;
        for (char c : bstr_view(startup))
            if (c != '"' && static_cast<unsigned char>(c) >= 0x20) line += c;
        line += '\n';
        rdargs = static_cast<RDArgs*>(AllocDosObject(DOS_RDARGS, nullptr));
        if (rdargs == nullptr) return false;
        rdargs->RDA_Source.CS_Buffer = reinterpret_cast<UBYTE*>(line.data());
        rdargs->RDA_Source.CS_Length = static_cast<LONG>(line.size());
        rdargs->RDA_Source.CS_CurChr = 0;
        rdargs->RDA_Flags |= RDAF_NOPROMPT;
        if (ReadArgs(tmpl.c_str(), array.data(), rdargs) == nullptr) {
            FreeDosObject(DOS_RDARGS, rdargs);
            return false;
        }
    }

    config.server = text_of(array[SERVER]);
    config.export_path = text_of(array[EXPORT]);
    config.volume_name = array[VOLUME] ? text_of(array[VOLUME]) : std::string(device_name);
    take_number(config.uid, array[UID]);
    take_number(config.gid, array[GID]);
    take_number(config.timeout, array[TIMEOUT]);
    take_number(config.rsize, array[RSIZE]);
    take_number(config.wsize, array[WSIZE]);
    take_number(config.par, array[PAR]);
    take_number(config.notify_poll, array[NOTIFYPOLL]);
    if (array[CHARSET]) config.charset_raw = word_value(array[CHARSET], "RAW");
    if (array[CASE]) config.case_sensitive = word_value(array[CASE], "SENSITIVE");
    if (array[SYNC]) config.sync = word_value(array[SYNC], "YES");
    if (array[HARD]) config.hard = word_value(array[HARD], "YES") || word_value(array[HARD], "ON");
    if (array[UAEFSDB])
        config.uaefsdb = word_value(array[UAEFSDB], "YES") || word_value(array[UAEFSDB], "ON");
    if (array[UAEMETA])
        config.uaemeta = !(word_value(array[UAEMETA], "NO") || word_value(array[UAEMETA], "OFF"));
    config.log_path = text_of(array[LOG]);
    config.tz = text_of(array[TZ]);
    bool values_read = true;
    if (array[UMASK]) {
        const std::optional<ULONG> mask = parse_octal(reinterpret_cast<const char*>(array[UMASK]));
        if (mask)
            config.umask = LONG(*mask & 0777);
        else {
            values_read = false;
            if (refusal) *refusal = ERROR_BAD_NUMBER;
        }
    }
    config.read_only = array[READONLY] != 0;

    if (config.wsize < 1024) config.wsize = 1024;
    if (config.rsize < 1024) config.rsize = 1024;
    if (config.par <= 0) config.par = 1;
    if (config.par > 16) config.par = 16;
    if (config.notify_poll < 0) config.notify_poll = 0;
    if (config.timeout <= 0) config.timeout = 1;

    if (rdargs) {
        FreeArgs(rdargs);
        FreeDosObject(DOS_RDARGS, rdargs);
    }
    return values_read && config.server && config.export_path && config.volume_name;
}
