#include "platform/readargs.h"

#include "platform/dos_errors.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr LONG RDA_ALLOCATED_BY_READARGS = 1;

enum : unsigned {
    MOD_A = 1u << 0,
    MOD_K = 1u << 1,
    MOD_N = 1u << 2,
    MOD_S = 1u << 3,
    MOD_T = 1u << 4,
    MOD_M = 1u << 5,
    MOD_F = 1u << 6,
};

struct Option {
    std::vector<std::string_view> names; // keyword first, then its aliases
    unsigned mods = 0;

    bool positional() const { return (mods & (MOD_K | MOD_S | MOD_T)) == 0; }
};

// What the line gave for one option, held until the whole line has been accepted.
struct Given {
    std::vector<std::string> values;
    std::vector<LONG> numbers; // /N: values converted
    bool filled = false;       // a /M stays open for positional values even so
    bool switched = false;
    unsigned toggles = 0;
};

// Result storage allocated by ReadArgs; the blocks chain from RDA_DAList.
struct ResultBlock {
    ResultBlock* next;
};

// Latin-1 upper case, as the system compares keywords.
UBYTE fold(UBYTE c) {
    if (c >= 'a' && c <= 'z') return static_cast<UBYTE>(c - 32);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<UBYTE>(c - 32);
    return c;
}

bool same_word(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(static_cast<UBYTE>(a[i])) != fold(static_cast<UBYTE>(b[i]))) return false;
    return true;
}

unsigned modifier_bit(char c) {
    switch (fold(static_cast<UBYTE>(c))) {
    case 'A': return MOD_A;
    case 'K': return MOD_K;
    case 'N': return MOD_N;
    case 'S': return MOD_S;
    case 'T': return MOD_T;
    case 'M': return MOD_M;
    case 'F': return MOD_F;
    default: return 0;
    }
}

// Combinations whose result entry could not be read one way only.
bool valid_modifiers(unsigned mods) {
    if ((mods & MOD_S) && (mods & MOD_T)) return false;
    if ((mods & (MOD_S | MOD_T)) && (mods & (MOD_N | MOD_M | MOD_F))) return false;
    return !((mods & MOD_M) && (mods & MOD_F));
}

bool parse_template(CONST_STRPTR text, std::vector<Option>& options) {
    if (text == nullptr) return false;
    const std::string_view t(text);
    if (t.empty()) return true;
    size_t pos = 0;
    bool have_multi = false;
    for (;;) {
        Option opt;
        for (;;) {
            const size_t start = pos;
            while (pos < t.size() && t[pos] != '=' && t[pos] != '/' && t[pos] != ',')
                ++pos;
            // An option may go without a name when it has modifiers ("/N" of Wait): only its
            // position fills it.
            const bool unnamed_option = pos < t.size() && t[pos] == '/' && opt.names.empty();
            if (pos == start && !unnamed_option) return false;
            opt.names.push_back(t.substr(start, pos - start));
            if (pos == t.size() || t[pos] != '=') break;
            ++pos;
        }
        while (pos < t.size() && t[pos] == '/') {
            if (++pos == t.size()) return false;
            const unsigned bit = modifier_bit(t[pos++]);
            if (bit == 0) return false;
            opt.mods |= bit;
        }
        if (!valid_modifiers(opt.mods)) return false;
        if (opt.mods & MOD_M) {
            if (have_multi) return false; // which one would take the leftover values?
            have_multi = true;
        }
        options.push_back(std::move(opt));
        if (pos == t.size()) return true;
        if (t[pos] != ',' || ++pos == t.size()) return false;
    }
}

int find_option(const std::vector<Option>& options, std::string_view word) {
    for (size_t i = 0; i < options.size(); ++i)
        for (std::string_view name : options[i].names)
            if (!name.empty() && same_word(name, word)) return static_cast<int>(i);
    return -1;
}

bool blank(UBYTE c) {
    return c == ' ' || c == '\t';
}

// The items of one input line: words, quoted strings and "KEY=" keys.
class LineReader {
  public:
    enum Kind { END, WORD, QUOTED, KEY, BAD_QUOTES };

    LineReader(const UBYTE* buf, LONG pos, LONG length) : buf_(buf), pos_(pos), end_(pos) {
        while (end_ < length && buf_[end_] != '\n' && buf_[end_] != 0)
            ++end_;
        after_ = end_ < length && buf_[end_] == '\n' ? end_ + 1 : end_;
    }

    // A value item runs to the next blank; otherwise a '=' ends the word and makes it a key.
    Kind next(bool value, std::string& out, LONG& start) {
        skip_blanks();
        if (pos_ == end_) return END;
        start = pos_;
        if (buf_[pos_] == '"') return quoted(out);
        while (pos_ < end_ && !blank(buf_[pos_]) && (value || buf_[pos_] != '='))
            out += static_cast<char>(buf_[pos_++]);
        if (pos_ < end_ && buf_[pos_] == '=') {
            ++pos_;
            return KEY;
        }
        return WORD;
    }

    // The raw text from `from` to the end of the line, without the blanks around it.
    std::string rest(LONG from) {
        pos_ = from;
        skip_blanks();
        LONG last = end_;
        while (last > pos_ && blank(buf_[last - 1]))
            --last;
        std::string text(reinterpret_cast<const char*>(buf_ + pos_), last - pos_);
        pos_ = end_;
        return text;
    }

    LONG position() const { return pos_; }
    void skip_line() { pos_ = end_; }
    LONG after_line() const { return after_; }

  private:
    // The character "*c" stands for inside quotes, -1 when the '*' is an ordinary character.
    static int escape(UBYTE c) {
        switch (fold(c)) {
        case '"': return '"';
        case '*': return '*';
        case 'N': return '\n';
        case 'E': return 0x1b;
        default: return -1;
        }
    }

    void skip_blanks() {
        while (pos_ < end_ && blank(buf_[pos_]))
            ++pos_;
    }

    Kind quoted(std::string& out) {
        ++pos_;
        while (pos_ < end_) {
            const UBYTE c = buf_[pos_++];
            if (c == '"') return QUOTED;
            if (c == '*' && pos_ < end_) {
                const int decoded = escape(buf_[pos_]);
                if (decoded >= 0) {
                    out += static_cast<char>(decoded);
                    ++pos_;
                    continue;
                }
            }
            out += static_cast<char>(c);
        }
        return BAD_QUOTES;
    }

    const UBYTE* buf_;
    LONG pos_;
    LONG end_;
    LONG after_;
};

// The option the next positional value would go to, given `count` positional values so far;
// -1 when none would take it.
int positional_slot(const std::vector<Option>& options, const std::vector<Given>& given,
                    size_t count) {
    for (size_t i = 0; i < options.size(); ++i) {
        if (!options[i].positional()) continue;
        if (options[i].mods & MOD_M) return static_cast<int>(i);
        if (given[i].filled) continue;
        if (count == 0) return static_cast<int>(i);
        --count;
    }
    return -1;
}

LONG scan_line(const std::vector<Option>& options, LineReader& in, bool prompt_on_query,
               std::vector<Given>& given, std::vector<std::string>& positional) {
    for (;;) {
        std::string word;
        LONG start = 0;
        const LineReader::Kind kind = in.next(false, word, start);
        if (kind == LineReader::END) return 0;
        if (kind == LineReader::BAD_QUOTES) return ERROR_UNMATCHED_QUOTES;
        if (kind == LineReader::WORD && word == "?" && prompt_on_query) {
            // The prompt would read a fresh line from the console. There is no console here, so
            // that line is empty and replaces everything read so far.
            given.assign(options.size(), Given{});
            positional.clear();
            in.skip_line();
            return 0;
        }
        const int index = kind == LineReader::QUOTED ? -1 : find_option(options, word);
        if (index < 0) {
            if (kind == LineReader::KEY) return ERROR_TOO_MANY_ARGS;
            const int slot = positional_slot(options, given, positional.size());
            if (slot >= 0 && (options[slot].mods & MOD_F)) {
                given[slot].values.assign(1, in.rest(start));
                given[slot].filled = true;
                return 0;
            }
            positional.push_back(std::move(word));
            continue;
        }
        const unsigned mods = options[index].mods;
        Given& g = given[index];
        if (mods & (MOD_S | MOD_T)) {
            if (kind == LineReader::KEY) return ERROR_TOO_MANY_ARGS;
            if (mods & MOD_S)
                g.switched = true;
            else
                ++g.toggles;
            g.filled = true;
            continue;
        }
        if (mods & MOD_F) {
            std::string rest = in.rest(in.position());
            if (rest.empty()) return ERROR_KEY_NEEDS_ARG;
            g.values.assign(1, std::move(rest));
            g.filled = true;
            return 0;
        }
        std::string value;
        const LineReader::Kind value_kind = in.next(true, value, start);
        if (value_kind == LineReader::END) return ERROR_KEY_NEEDS_ARG;
        if (value_kind == LineReader::BAD_QUOTES) return ERROR_UNMATCHED_QUOTES;
        if (!(mods & MOD_M)) g.values.clear();
        g.values.push_back(std::move(value));
        g.filled = true;
    }
}

LONG assign_positional(const std::vector<Option>& options, std::vector<Given>& given,
                       std::vector<std::string>& positional) {
    size_t next = 0;
    const size_t count = positional.size();
    for (size_t i = 0; i < options.size(); ++i) {
        if (!options[i].positional()) continue;
        if (options[i].mods & MOD_M) {
            // Leave one value for each required positional option after this one.
            size_t reserved = 0;
            for (size_t j = i + 1; j < options.size(); ++j)
                if (options[j].positional() && (options[j].mods & MOD_A) && !given[j].filled)
                    ++reserved;
            while (count - next > reserved)
                given[i].values.push_back(std::move(positional[next++]));
        } else if (!given[i].filled && next < count) {
            given[i].values.assign(1, std::move(positional[next++]));
        }
        if (!given[i].values.empty()) given[i].filled = true;
    }
    return next < count ? ERROR_TOO_MANY_ARGS : 0;
}

// Decimal with an optional sign and leading blanks; the whole text must be the number.
bool to_number(const std::string& text, LONG& out) {
    size_t i = 0;
    while (i < text.size() && blank(static_cast<UBYTE>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
        if (value > int64_t{INT32_MAX} + 1) return false;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return false;
    out = static_cast<LONG>(value);
    return true;
}

LONG check_values(const std::vector<Option>& options, std::vector<Given>& given) {
    for (size_t i = 0; i < options.size(); ++i) {
        if (!(options[i].mods & MOD_N)) continue;
        for (const std::string& v : given[i].values) {
            LONG n = 0;
            if (!to_number(v, n)) return ERROR_BAD_NUMBER;
            given[i].numbers.push_back(n);
        }
    }
    for (size_t i = 0; i < options.size(); ++i) {
        if (!(options[i].mods & MOD_A)) continue;
        const Given& g = given[i];
        const bool present = g.switched || g.toggles > 0 || !g.values.empty();
        if (!present) return ERROR_REQUIRED_ARG_MISSING;
    }
    return 0;
}

// How the results of one call are laid out: pointer lists first, then LONGs, then strings.
struct Layout {
    size_t pointers = 0, longs = 0, chars = 0;

    size_t bytes() const { return pointers * sizeof(APTR) + longs * sizeof(LONG) + chars; }
};

Layout layout_of(const std::vector<Option>& options, const std::vector<Given>& given) {
    Layout layout;
    for (size_t i = 0; i < options.size(); ++i) {
        const Given& g = given[i];
        if (g.values.empty()) continue;
        if (options[i].mods & MOD_M) layout.pointers += g.values.size() + 1;
        if (options[i].mods & MOD_N) {
            layout.longs += g.values.size();
        } else {
            for (const std::string& v : g.values)
                layout.chars += v.size() + 1;
        }
    }
    return layout;
}

// Storage for `size` bytes of results, aligned for pointers: the caller's RDA_Buffer when it is
// large enough, else a block chained to RDA_DAList. nullptr with `error` set on failure.
UBYTE* result_storage(RDArgs& rda, size_t size, LONG& error) {
    if (rda.RDA_Buffer != nullptr && rda.RDA_BufSiz > 0) {
        const auto base = reinterpret_cast<uintptr_t>(rda.RDA_Buffer);
        const uintptr_t aligned = (base + alignof(APTR) - 1) & ~uintptr_t{alignof(APTR) - 1};
        if (aligned - base + size <= static_cast<size_t>(rda.RDA_BufSiz))
            return reinterpret_cast<UBYTE*>(aligned);
    }
    if (rda.RDA_Flags & RDAF_NOALLOC) {
        error = ERROR_LINE_TOO_LONG;
        return nullptr;
    }
    auto* block = static_cast<ResultBlock*>(std::malloc(sizeof(ResultBlock) + size));
    if (block == nullptr) {
        error = ERROR_NO_FREE_STORE;
        return nullptr;
    }
    block->next = reinterpret_cast<ResultBlock*>(rda.RDA_DAList);
    rda.RDA_DAList = reinterpret_cast<SIPTR>(block);
    return reinterpret_cast<UBYTE*>(block + 1);
}

// Copies the accepted results into storage and points the array entries at them.
LONG store_results(const std::vector<Option>& options, const std::vector<Given>& given,
                   SIPTR* array, RDArgs& rda) {
    const Layout layout = layout_of(options, given);
    UBYTE* storage = nullptr;
    if (layout.bytes() > 0) {
        LONG error = 0;
        storage = result_storage(rda, layout.bytes(), error);
        if (storage == nullptr) return error;
    }
    auto* next_pointer = reinterpret_cast<APTR*>(storage);
    auto* next_long = reinterpret_cast<LONG*>(next_pointer + layout.pointers);
    auto* next_char = reinterpret_cast<char*>(next_long + layout.longs);

    for (size_t i = 0; i < options.size(); ++i) {
        const unsigned mods = options[i].mods;
        const Given& g = given[i];
        if (mods & MOD_S) {
            if (g.switched) array[i] = DOSTRUE;
            continue;
        }
        if (mods & MOD_T) {
            if (g.toggles % 2) array[i] = array[i] ? DOSFALSE : DOSTRUE;
            continue;
        }
        if (g.values.empty()) continue;
        APTR* list = (mods & MOD_M) ? next_pointer : nullptr;
        for (size_t k = 0; k < g.values.size(); ++k) {
            APTR item;
            if (mods & MOD_N) {
                *next_long = g.numbers[k];
                item = next_long++;
            } else {
                std::memcpy(next_char, g.values[k].c_str(), g.values[k].size() + 1);
                item = next_char;
                next_char += g.values[k].size() + 1;
            }
            if (list)
                *next_pointer++ = item;
            else
                array[i] = reinterpret_cast<SIPTR>(item);
        }
        if (list) {
            *next_pointer++ = nullptr;
            array[i] = reinterpret_cast<SIPTR>(list);
        }
    }
    return 0;
}

void release_results(RDArgs& rda) {
    auto* block = reinterpret_cast<ResultBlock*>(rda.RDA_DAList);
    while (block != nullptr) {
        ResultBlock* next = block->next;
        std::free(block);
        block = next;
    }
    rda.RDA_DAList = 0;
}

LONG parse_into(const std::vector<Option>& options, SIPTR* array, RDArgs& rda) {
    const CSource& src = rda.RDA_Source;
    const UBYTE* buf = src.CS_Buffer;
    LONG length = 0, pos = 0;
    if (buf != nullptr) {
        length = src.CS_Length > 0 ? src.CS_Length : 0;
        pos = src.CS_CurChr < 0 ? 0 : src.CS_CurChr > length ? length : src.CS_CurChr;
    }
    LineReader in(buf, pos, length);
    std::vector<Given> given(options.size());
    std::vector<std::string> positional;
    LONG error = scan_line(options, in, !(rda.RDA_Flags & RDAF_NOPROMPT), given, positional);
    if (error == 0) error = assign_positional(options, given, positional);
    if (error == 0) error = check_values(options, given);
    if (error == 0) error = store_results(options, given, array, rda);
    if (error == 0 && buf != nullptr) rda.RDA_Source.CS_CurChr = in.after_line();
    return error;
}

RDArgs* new_rdargs() {
    return new (std::nothrow) RDArgs{};
}

} // namespace

RDArgs* ReadArgs(CONST_STRPTR arg_template, SIPTR* array, RDArgs* args) {
    std::vector<Option> options;
    LONG error = 0;
    RDArgs* rda = args;
    try {
        if (!parse_template(arg_template, options)) {
            SetIoErr(ERROR_BAD_TEMPLATE);
            return nullptr;
        }
        if (rda == nullptr) {
            rda = new_rdargs();
            if (rda == nullptr) {
                SetIoErr(ERROR_NO_FREE_STORE);
                return nullptr;
            }
            rda->rda_private = RDA_ALLOCATED_BY_READARGS;
        }
        // Storage is taken only once nothing can fail any more, so a failed call leaves no
        // block behind, and the results of earlier calls stay valid until FreeArgs.
        error = parse_into(options, array, *rda);
    } catch (const std::bad_alloc&) {
        error = ERROR_NO_FREE_STORE;
    }
    if (error != 0) {
        if (args == nullptr) delete rda;
        SetIoErr(error);
        return nullptr;
    }
    return rda;
}

void FreeArgs(RDArgs* args) {
    if (args == nullptr) return;
    release_results(*args);
    if (args->rda_private & RDA_ALLOCATED_BY_READARGS) delete args;
}

APTR AllocDosObject(ULONG type, const void* /*tags*/) {
    if (type != static_cast<ULONG>(DOS_RDARGS)) {
        SetIoErr(ERROR_NOT_IMPLEMENTED);
        return nullptr;
    }
    RDArgs* rda = new_rdargs();
    if (rda == nullptr) SetIoErr(ERROR_NO_FREE_STORE);
    return rda;
}

void FreeDosObject(ULONG type, APTR ptr) {
    if (ptr == nullptr || type != static_cast<ULONG>(DOS_RDARGS)) return;
    // Like the system's, this releases the record only: results need FreeArgs first.
    delete static_cast<RDArgs*>(ptr);
}
