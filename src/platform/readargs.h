// dos.library's argument parser: ReadArgs with the AmigaDOS template grammar and the RDArgs object
// it reads from and keeps its results in.
//
// Template: options separated by commas, each a keyword with optional aliases ("Q=QUIET"), or
// no keyword at all when modifiers follow ("/N", which only its position fills), and
// modifiers: /A required, /K only given with its keyword, /N decimal number (the entry points at
// a LONG), /S switch (DOSTRUE when given), /T toggle (flips the caller's entry), /M any number of
// values (the entry points at a NULL-terminated array of strings, or of LONG pointers with /N),
// /F the rest of the line. Input: KEY=value, KEY value, "quoted values" with *" *N *E ** escapes,
// and positional values filling the options without /K, /S and /T in template order. A /M takes
// every positional value no other option takes, but leaves the last ones to the /A options that
// follow it ("FROM/M/A,TO/A" with "a b c": FROM a b, TO c).
//
// Failures (ReadArgs returns nullptr, IoErr() tells which, the array is left as it was):
// ERROR_BAD_TEMPLATE, ERROR_KEY_NEEDS_ARG (a keyword without its value), ERROR_TOO_MANY_ARGS (a
// value no option takes: an extra positional word, KEY=value with an unknown KEY, a value given
// to a switch), ERROR_BAD_NUMBER, ERROR_REQUIRED_ARG_MISSING, ERROR_UNMATCHED_QUOTES, and
// ERROR_LINE_TOO_LONG when RDAF_NOALLOC is set and RDA_Buffer cannot hold the results.
#pragma once

#include "platform/dos.h" // IoErr and SetIoErr report the failures
#include "platform/types.h"

constexpr LONG DOS_RDARGS = 5; // AllocDosObject type

constexpr LONG RDAF_STDIN = 1;    // accepted; there is no standard input to read here
constexpr LONG RDAF_NOALLOC = 2;  // keep results only in RDA_Buffer, never allocate
constexpr LONG RDAF_NOPROMPT = 4; // a lone "?" is an ordinary word, not a request for the prompt

// Text to parse: CS_Length bytes at CS_Buffer, from CS_CurChr up to the first newline.
struct CSource {
    UBYTE* CS_Buffer;
    LONG CS_Length;
    LONG CS_CurChr;
};

struct RDArgs {
    CSource RDA_Source; // no buffer: an empty line (there is no console to prompt on)
    SIPTR RDA_DAList;   // storage holding the results; released by FreeArgs
    UBYTE* RDA_Buffer;  // optional caller storage for the results, RDA_BufSiz bytes
    LONG RDA_BufSiz;
    UBYTE* RDA_ExtHelp; // extended help text for the prompt
    LONG RDA_Flags;     // RDAF_*
    LONG rda_private;   // set when ReadArgs allocated this record itself
};

// Parses the line in args (or an empty line when args is nullptr; an RDArgs is then allocated
// and FreeArgs releases it) into array, one entry per template option. On success the string
// and number entries point into storage owned by the returned RDArgs and CS_CurChr is past the
// line. Options not given keep the caller's entry.
RDArgs* ReadArgs(CONST_STRPTR arg_template, SIPTR* array, RDArgs* args);

// Releases the results of every ReadArgs on args since the last FreeArgs; nullptr is ignored.
void FreeArgs(RDArgs* args);

// DOS_RDARGS: a cleared RDArgs. Any other type: nullptr with ERROR_NOT_IMPLEMENTED.
APTR AllocDosObject(ULONG type, const void* tags);
// Releases the object only; the results of ReadArgs on an RDArgs need FreeArgs first.
void FreeDosObject(ULONG type, APTR ptr);
