// Basic types of the platform services: fixed-width integers under their system names, BCPL
// pointers and strings. A BPTR holds an address shifted right by two, as the DOS records expect;
// every record a BPTR points at is allocated on a 4-byte boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

using BYTE = int8_t;
using UBYTE = uint8_t;
using WORD = int16_t;
using UWORD = uint16_t;
using LONG = int32_t;
using ULONG = uint32_t;
using QUAD = int64_t;
using UQUAD = uint64_t;
using SIPTR = intptr_t; // pointer-sized argument and result of a packet
using IPTR = uintptr_t;
using APTR = void*;
using STRPTR = char*;
using CONST_STRPTR = const char*;
using BOOL = WORD; // TRUE (1) or FALSE (0), as the system libraries return it

using BPTR = intptr_t;
using BSTR = intptr_t;

constexpr LONG DOSTRUE = -1;
constexpr LONG DOSFALSE = 0;

inline BPTR MKBADDR(const void* p) {
    return static_cast<BPTR>(reinterpret_cast<intptr_t>(p) >> 2);
}

template <typename T = void> inline T* BADDR(BPTR b) {
    return reinterpret_cast<T*>(static_cast<intptr_t>(b) << 2);
}

// A BSTR is a length byte followed by at most 255 characters.
inline std::string_view bstr_view(BSTR b) {
    if (b == 0) return {};
    const auto* p = BADDR<const UBYTE>(b);
    return {reinterpret_cast<const char*>(p + 1), p[0]};
}
