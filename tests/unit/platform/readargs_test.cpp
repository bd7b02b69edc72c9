/*
 * Runs ReadArgs on command lines and compares the caller's array, the error code and the read
 * position with what AmigaDOS templates call for. Most tests go through one helper, which builds a
 * record around a line, makes the call, keeps the error and frees everything when it goes out of
 * scope. An entry of the array holds a switch value or a pointer to text, a number or a list;
 * those pointers belong to the record and have to be read before FreeArgs. The storage tests
 * handle records directly, to follow who owns the results and where they lie.
 */
#include "platform/readargs.h"

#include "platform/dos.h"
#include "platform/dos_errors.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* HANDLER_TEMPLATE =
    "SERVER,EXPORT,VOLUME/K,UID/K/N,GID/K/N,TIMEOUT/K/N,RSIZE/K/N,CHARSET/K,LOG/K,CASE/K,"
    "WSIZE/K/N,SYNC/K,UMASK/K,READONLY/S,PAR/K/N,NOTIFYPOLL/K/N,TZ/K,UAEMETA/K,HARD/K,UAEFSDB/K";
// Each value is the position of an option in the template above, counted from 0; READONLY is the
// fourteenth entry and so 13. A change in the template's order has to be repeated here.
enum { SERVER, EXPORT, VOLUME, UID, GID, READONLY = 13, OPTION_COUNT = 20 };

// A filler that differs from 0 and DOSTRUE, so an entry that still holds it was not written by the
// call.
constexpr SIPTR UNTOUCHED = 0x5a5a;

// One ReadArgs call on one line in an RDArgs from AllocDosObject, released as the handler does.
struct Parse {
    // The record's source points into this string, so it is a member and lives as long as the
    // record.
    std::string input;
    std::vector<SIPTR> array;
    RDArgs* rda;
    // Null when the parse failed. The record itself stays in rda and is released in both cases.
    RDArgs* result;
    LONG error;

    Parse(const char* arg_template, const std::string& line, LONG flags = RDAF_NOPROMPT,
          SIPTR fill = 0)
        : input(line + "\n"), array(OPTION_COUNT, fill) {
        rda = static_cast<RDArgs*>(AllocDosObject(DOS_RDARGS, nullptr));
        rda->RDA_Source = {reinterpret_cast<UBYTE*>(input.data()), static_cast<LONG>(input.size()),
                           0};
        rda->RDA_Flags = flags;
        // Clears the error of an earlier case, so that it cannot be taken for one of this call.
        SetIoErr(0);
        result = ReadArgs(arg_template, array.data(), rda);
        // Saved at once, because a later DOS call may set another error.
        error = IoErr();
    }
    ~Parse() {
        // The results go first, while the record that owns them still exists.
        if (result) FreeArgs(result);
        FreeDosObject(DOS_RDARGS, rda);
    }

    // Takes 0 as absent, so it fits arrays filled with 0 or entries known to be set.
    std::optional<std::string> text(int i) const {
        if (array[i] == 0) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(array[i]));
    }
    // A number is stored as a pointer to a LONG. That keeps a given value of 0 apart from an
    // option that was not given.
    std::optional<LONG> number(int i) const {
        if (array[i] == 0) return std::nullopt;
        return *reinterpret_cast<const LONG*>(array[i]);
    }
    // The values of a /M option form an array of pointers that ends with a null pointer.
    std::vector<std::string> texts(int i) const {
        std::vector<std::string> out;
        for (auto* p = reinterpret_cast<const char* const*>(array[i]); p && *p; ++p)
            out.emplace_back(*p);
        return out;
    }
};

// An empty optional stands for an option the line does not give.
struct Accepted {
    const char* line;
    std::optional<std::string> server, export_, volume;
    std::optional<LONG> uid;
    bool read_only;
};

TEST(ReadArgs, AcceptsTheHandlerStartupForms) {
    // Some rows need care. In quotes, *" gives a quote, ** a star and *n a newline, so /a*"b**c*nd
    // becomes /a"b*c, a newline and d. A fully quoted word is a plain value even if it reads like
    // a keyword: "UID=1" lands in EXPORT. A repeated keyword keeps its last value, so UID=1
    // followed by UID=2 gives 2. A newline ends the line, and the UID=5 behind it is not seen.
    const Accepted cases[] = {
        {"SERVER=host EXPORT=/data", "host", "/data", {}, {}, false},
        {"host /data", "host", "/data", {}, {}, false},
        {"SERVER host EXPORT /data VOLUME Work", "host", "/data", "Work", {}, false},
        {"server=host Export=/data vOlUmE=Work", "host", "/data", "Work", {}, false},
        {"EXPORT=/data host", "host", "/data", {}, {}, false},
        {" \t host   /data\t", "host", "/data", {}, {}, false},
        {"SERVER=\"my host\" EXPORT=\"/a*\"b**c*nd\"", "my host", "/a\"b*c\nd", {}, {}, false},
        {"\"READONLY\" \"UID=1\"", "READONLY", "UID=1", {}, {}, false},
        {"SERVER= host EXPORT=/x=y", "host", "/x=y", {}, {}, false},
        {"host /data UID=1000", "host", "/data", {}, 1000, false},
        {"host /data uid 1000", "host", "/data", {}, 1000, false},
        {"UID=-2147483648", {}, {}, {}, -2147483648, false},
        {"UID=+7 host", "host", {}, {}, 7, false},
        {"UID=1 host UID=2", "host", {}, {}, 2, false},
        {"UID=\" 42\"", {}, {}, {}, 42, false},
        {"host /data READONLY", "host", "/data", {}, {}, true},
        {"readonly host", "host", {}, {}, {}, true},
        {"? /data", "?", "/data", {}, {}, false},
        {"host\nUID=5 /data", "host", {}, {}, {}, false},
        {"", {}, {}, {}, {}, false},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(c.line);
        Parse p(HANDLER_TEMPLATE, c.line);
        ASSERT_NE(p.result, nullptr) << "IoErr " << p.error;
        EXPECT_EQ(p.text(SERVER), c.server);
        EXPECT_EQ(p.text(EXPORT), c.export_);
        EXPECT_EQ(p.text(VOLUME), c.volume);
        EXPECT_EQ(p.number(UID), c.uid);
        // A switch stores DOSTRUE in the entry itself, not a pointer to a value.
        EXPECT_EQ(p.array[READONLY], c.read_only ? DOSTRUE : 0);
        EXPECT_EQ(p.array[GID], 0);
    }
}

TEST(ReadArgs, LeavesEntriesOfAbsentOptionsAsTheCallerSetThem) {
    Parse p(HANDLER_TEMPLATE, "host UID=3", RDAF_NOPROMPT, UNTOUCHED);
    ASSERT_NE(p.result, nullptr);
    EXPECT_EQ(p.text(SERVER), "host");
    EXPECT_EQ(p.number(UID), 3);
    for (int i = 0; i < OPTION_COUNT; ++i) {
        if (i == SERVER || i == UID) continue;
        EXPECT_EQ(p.array[i], UNTOUCHED) << "entry " << i;
    }
}

struct Rejected {
    const char* arg_template;
    const char* line;
    LONG error;
};

TEST(ReadArgs, RejectsBadLinesWithTheirErrorAndKeepsTheArray) {
    const char* with_required = "SERVER/A,EXPORT/A,VOLUME/K,READONLY/S";
    // Several lines fail for a reason that is easy to miss. In "UID host" the keyword takes the
    // next word as its number. In "a b c" the third word has no place, since only SERVER and
    // EXPORT are filled by position. READONLY is a switch and takes no value. 2147483648 is one
    // more than a LONG can hold. The short templates break the syntax itself, for example with an
    // empty name or two /M options.
    const Rejected cases[] = {
        {HANDLER_TEMPLATE, "host /data LOG=", ERROR_KEY_NEEDS_ARG},
        {HANDLER_TEMPLATE, "host /data LOG", ERROR_KEY_NEEDS_ARG},
        {HANDLER_TEMPLATE, "UID host", ERROR_BAD_NUMBER},
        {HANDLER_TEMPLATE, "host /data FOO=1", ERROR_TOO_MANY_ARGS},
        {HANDLER_TEMPLATE, "=x", ERROR_TOO_MANY_ARGS},
        {HANDLER_TEMPLATE, "a b c", ERROR_TOO_MANY_ARGS},
        {HANDLER_TEMPLATE, "READONLY=1", ERROR_TOO_MANY_ARGS},
        {HANDLER_TEMPLATE, "host /data UID=12x", ERROR_BAD_NUMBER},
        {HANDLER_TEMPLATE, "UID=2147483648", ERROR_BAD_NUMBER},
        {HANDLER_TEMPLATE, "UID=-99999999999999999999", ERROR_BAD_NUMBER},
        {HANDLER_TEMPLATE, "UID=-", ERROR_BAD_NUMBER},
        {HANDLER_TEMPLATE, "UID=\"\"", ERROR_BAD_NUMBER},
        {HANDLER_TEMPLATE, "SERVER=\"host EXPORT=/data", ERROR_UNMATCHED_QUOTES},
        {with_required, "SERVER=host READONLY", ERROR_REQUIRED_ARG_MISSING},
        {with_required, "", ERROR_REQUIRED_ARG_MISSING},
        {"A,,B", "x", ERROR_BAD_TEMPLATE},
        {"A,", "x", ERROR_BAD_TEMPLATE},
        {"=A", "x", ERROR_BAD_TEMPLATE},
        {"A=/K", "x", ERROR_BAD_TEMPLATE},
        {"A/", "x", ERROR_BAD_TEMPLATE},
        {"A/X", "x", ERROR_BAD_TEMPLATE},
        {"A/KK", "x", ERROR_BAD_TEMPLATE},
        {"A/M,B/M", "x", ERROR_BAD_TEMPLATE},
        {"A/S/N", "x", ERROR_BAD_TEMPLATE},
        {"A/S/T", "x", ERROR_BAD_TEMPLATE},
        {"A/M/F", "x", ERROR_BAD_TEMPLATE},
        {nullptr, "x", ERROR_BAD_TEMPLATE},
    };
    for (const Rejected& c : cases) {
        // A null template is one of the cases, and a std::string must not be built from a null
        // pointer.
        SCOPED_TRACE(std::string(c.arg_template ? c.arg_template : "(null)") + " | " + c.line);
        Parse p(c.arg_template, c.line, RDAF_NOPROMPT, UNTOUCHED);
        EXPECT_EQ(p.result, nullptr);
        EXPECT_EQ(p.error, c.error);
        // A failed call leaves the read position at the start of the line.
        EXPECT_EQ(p.rda->RDA_Source.CS_CurChr, 0);
        // Values that were read before the error must not show either: in "host /data UID=12x" the
        // first two words are good, yet their entries stay as they were.
        for (int i = 0; i < OPTION_COUNT; ++i)
            EXPECT_EQ(p.array[i], UNTOUCHED) << "entry " << i;
    }
}

TEST(ReadArgs, AnOptionWithoutANameIsFilledByPositionOnly) {
    // AmigaDOS Wait's template: the count has modifiers but no keyword.
    const char* wait = "/N,SEC=SECS/S,MIN=MINS/S";
    // The 5 goes to the nameless first option. MINS is an alias of MIN, which is entry 2.
    Parse given(wait, "5 MINS");
    ASSERT_NE(given.result, nullptr) << "IoErr " << given.error;
    EXPECT_EQ(given.number(0), 5);
    EXPECT_EQ(given.array[1], 0);
    EXPECT_EQ(given.array[2], DOSTRUE);
    Parse alone(wait, "sec");
    ASSERT_NE(alone.result, nullptr) << "IoErr " << alone.error;
    EXPECT_EQ(alone.array[0], 0);
    EXPECT_EQ(alone.array[1], DOSTRUE);
    // No keyword reaches it, not even an empty one.
    EXPECT_EQ(Parse(wait, "=5").error, ERROR_TOO_MANY_ARGS);
}

TEST(ReadArgs, MultipleValuesLeaveTheLastOnesToLaterRequiredOptions) {
    // FROM would take a, b and c, but TO is required and still empty, so the last value goes to
    // it. The switch in between does not end the list.
    Parse copy("FROM/M/A,TO/A,QUIET/S", "a b quiet c");
    ASSERT_NE(copy.result, nullptr);
    EXPECT_EQ(copy.texts(0), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(copy.text(1), "c");
    EXPECT_EQ(copy.array[2], DOSTRUE);

    // A single value cannot serve both required options.
    Parse too_few("FROM/M/A,TO/A", "a");
    EXPECT_EQ(too_few.result, nullptr);
    EXPECT_EQ(too_few.error, ERROR_REQUIRED_ARG_MISSING);

    // FILES= gives the first value, and the loose words b and c join the same list. The x belongs
    // to DEST, whose keyword stands before it.
    Parse keyword_and_rest("FILES/M,ALL/S,DEST/K", "FILES=a b ALL DEST x c");
    ASSERT_NE(keyword_and_rest.result, nullptr);
    EXPECT_EQ(keyword_and_rest.texts(0), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(keyword_and_rest.text(2), "x");

    Parse numbers("N/M/N", "1 -2 30");
    ASSERT_NE(numbers.result, nullptr);
    std::vector<LONG> got;
    // With /M/N each element points to a LONG, hence the two dereferences.
    for (auto* p = reinterpret_cast<LONG* const*>(numbers.array[0]); *p; ++p)
        got.push_back(**p);
    EXPECT_EQ(got, (std::vector<LONG>{1, -2, 30}));
}

TEST(ReadArgs, RestOfLineTakesKeywordsAsText) {
    // Once REST begins, the line is no longer split: UID=3 and the quotes stay as typed. Only the
    // blanks before and after the text are dropped.
    Parse positional("CMD/A,UID/K/N,REST/F", "x  y UID=3 \"z\"  ");
    ASSERT_NE(positional.result, nullptr);
    EXPECT_EQ(positional.text(0), "x");
    EXPECT_EQ(positional.array[1], 0);
    EXPECT_EQ(positional.text(2), "y UID=3 \"z\"");

    Parse keyword("NAME/K,REST/K/F", "REST= a b NAME=c");
    ASSERT_NE(keyword.result, nullptr);
    EXPECT_EQ(keyword.array[0], 0);
    EXPECT_EQ(keyword.text(1), "a b NAME=c");

    // Blanks alone do not count as a value for the keyword.
    Parse empty("NAME/K,REST/K/F", "REST  ");
    EXPECT_EQ(empty.result, nullptr);
    EXPECT_EQ(empty.error, ERROR_KEY_NEEDS_ARG);
}

TEST(ReadArgs, AliasesTogglesAndTheHelpWord) {
    Parse aliases("Q=QUIET/S,TO=AS/K", "q as x");
    ASSERT_NE(aliases.result, nullptr);
    EXPECT_EQ(aliases.array[0], DOSTRUE);
    EXPECT_EQ(aliases.text(1), "x");

    // A toggle inverts what the caller put into its entry: 0 becomes DOSTRUE here, and DOSTRUE
    // becomes 0 in the next call. The toggle that is not named keeps its 0.
    Parse set("T=TOGGLE/T,OTHER/T", "t", RDAF_NOPROMPT, 0);
    ASSERT_NE(set.result, nullptr);
    EXPECT_EQ(set.array[0], DOSTRUE);
    EXPECT_EQ(set.array[1], 0);
    Parse cleared("T=TOGGLE/T", "TOGGLE", RDAF_NOPROMPT, DOSTRUE);
    ASSERT_NE(cleared.result, nullptr);
    EXPECT_EQ(cleared.array[0], 0);

    // Without RDAF_NOPROMPT "?" asks for a new line; with no console that line is empty.
    Parse prompted("NAME,ALL/S", "x ALL ?", 0, UNTOUCHED);
    ASSERT_NE(prompted.result, nullptr);
    // The x and ALL read before the question mark are dropped with the old line, so neither entry
    // is written.
    EXPECT_EQ(prompted.array[0], UNTOUCHED);
    EXPECT_EQ(prompted.array[1], UNTOUCHED);
    Parse prompted_required("NAME/A", "?", 0);
    EXPECT_EQ(prompted_required.error, ERROR_REQUIRED_ARG_MISSING);
}

TEST(ReadArgsStorage, ResultsAreCopiesThatLiveUntilFreeArgs) {
    std::string input = "NAME=first UID=1\nNAME=second\n";
    auto* rda = static_cast<RDArgs*>(AllocDosObject(DOS_RDARGS, nullptr));
    ASSERT_NE(rda, nullptr);
    EXPECT_EQ(rda->RDA_DAList, 0);
    EXPECT_EQ(rda->RDA_Buffer, nullptr);
    rda->RDA_Source = {reinterpret_cast<UBYTE*>(input.data()), static_cast<LONG>(input.size()), 0};

    SIPTR first[2] = {0, 0};
    // Each call reads one line and leaves the position behind it: the first line has 16 characters
    // and a newline, which makes 17. The second call goes on from there with the same record, and
    // the first results must survive it.
    ASSERT_EQ(ReadArgs("NAME/K,UID/K/N", first, rda), rda);
    EXPECT_EQ(rda->RDA_Source.CS_CurChr, 17); // past the first newline
    SIPTR second[2] = {0, 0};
    ASSERT_EQ(ReadArgs("NAME/K,UID/K/N", second, rda), rda);
    EXPECT_EQ(rda->RDA_Source.CS_CurChr, static_cast<LONG>(input.size()));

    // Overwrites the whole source, so results that merely pointed into it would now read as X.
    input.assign(input.size(), 'X');
    EXPECT_STREQ(reinterpret_cast<const char*>(first[0]), "first");
    EXPECT_EQ(*reinterpret_cast<const LONG*>(first[1]), 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(second[0]), "second");
    EXPECT_EQ(second[1], 0);

    // One call releases the results of both parses, since they belong to the same record.
    FreeArgs(rda);
    FreeArgs(rda); // nothing left to release
    FreeDosObject(DOS_RDARGS, rda);
    FreeArgs(nullptr);
}

TEST(ReadArgsStorage, WithoutRDArgsTheLineIsEmptyAndFreeArgsReleasesTheRecord) {
    SIPTR array[2] = {UNTOUCHED, 0};
    // Without a record from the caller ReadArgs makes one and returns it. FreeArgs then releases
    // the record too, so no FreeDosObject follows.
    RDArgs* rda = ReadArgs("NAME/K,ALL/S", array, nullptr);
    ASSERT_NE(rda, nullptr);
    EXPECT_EQ(array[0], UNTOUCHED);
    FreeArgs(rda);

    // A failed call returns no record, which leaves the caller nothing to free.
    EXPECT_EQ(ReadArgs("NAME/A", array, nullptr), nullptr);
    EXPECT_EQ(IoErr(), ERROR_REQUIRED_ARG_MISSING);
}

TEST(ReadArgsStorage, CallerBufferHoldsResultsWhenLargeEnough) {
    // The buffer has to hold an array of pointers and a LONG besides the text, hence the
    // alignment.
    alignas(8) UBYTE buffer[64];
    const auto in_buffer = [&](SIPTR p) {
        return p >= reinterpret_cast<SIPTR>(buffer) &&
               p < reinterpret_cast<SIPTR>(buffer + sizeof buffer);
    };
    struct Case {
        LONG size, flags;
        bool ok, inside;
    };
    // With 8-byte pointers the results take 24 bytes for three list pointers, 11 for the two names
    // and 4 for the number, which fit into 64 bytes. Four bytes are too few: the results then move
    // to allocated memory, or the call fails if RDAF_NOALLOC forbids that.
    for (const Case& c : {Case{64, RDAF_NOALLOC, true, true}, Case{4, 0, true, false},
                          Case{4, RDAF_NOALLOC, false, false}}) {
        SCOPED_TRACE(c.size);
        std::string input = "UID=9 alpha beta\n";
        auto* rda = static_cast<RDArgs*>(AllocDosObject(DOS_RDARGS, nullptr));
        rda->RDA_Source = {reinterpret_cast<UBYTE*>(input.data()), static_cast<LONG>(input.size()),
                           0};
        rda->RDA_Buffer = buffer;
        rda->RDA_BufSiz = c.size;
        rda->RDA_Flags = RDAF_NOPROMPT | c.flags;
        SIPTR array[2] = {0, 0};
        RDArgs* result = ReadArgs("NAME/M,UID/K/N", array, rda);
        if (!c.ok) {
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(IoErr(), ERROR_LINE_TOO_LONG);
        } else {
            ASSERT_EQ(result, rda);
            EXPECT_EQ(in_buffer(array[0]), c.inside);
            const auto* const* names = reinterpret_cast<const char* const*>(array[0]);
            EXPECT_STREQ(names[0], "alpha");
            EXPECT_STREQ(names[1], "beta");
            EXPECT_EQ(names[2], nullptr);
            EXPECT_EQ(*reinterpret_cast<const LONG*>(array[1]), 9);
            FreeArgs(rda);
        }
        FreeDosObject(DOS_RDARGS, rda);
    }
}

TEST(ReadArgsStorage, OnlyRDArgsAreDosObjectsHere) {
    SetIoErr(0);
    EXPECT_EQ(AllocDosObject(DOS_RDARGS + 100, nullptr), nullptr);
    EXPECT_EQ(IoErr(), ERROR_NOT_IMPLEMENTED);
}

} // namespace
