// A READDIRPLUS call as libnfs 4.0.0 sent it to the test server (taken from the socket with
// strace): one record, its marker first, asking for cookie 0 of a directory whose file handle
// is 24 bytes; AUTH_UNIX credentials from machine "libnfs", uid and gid 0, no verifier.
#pragma once

#include <cstdint>
#include <vector>

namespace recorded {

inline const std::vector<uint8_t> READDIRPLUS_RECORD = {
    0x80, 0x00, 0x00, 0x78,                         // record marker: last fragment, 120 bytes
    0x5c, 0xb3, 0x8f, 0x1f, 0x00, 0x00, 0x00, 0x00, // xid, CALL
    0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x86, 0xa3, // RPC version 2, program 100003
    0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x11, // version 3, procedure 17
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x1c, // AUTH_UNIX, 28 bytes
    0x00, 0x2b, 0x8f, 0x14, 0x00, 0x00, 0x00, 0x06, // stamp, machine name of 6
    0x6c, 0x69, 0x62, 0x6e, 0x66, 0x73, 0x00, 0x00, // "libnfs"
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // uid, gid
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // no groups; AUTH_NONE verifier
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x18, // ... of 0 bytes; handle of 24
    0x43, 0x00, 0x00, 0x01, 0x12, 0x44, 0x78, 0x78, // the directory's handle
    0x10, 0x09, 0x6f, 0x72, 0xaa, 0xa2, 0x01, 0x03, //
    0x2e, 0x51, 0x00, 0x6b, 0xc3, 0x1e, 0x1b, 0x00, //
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // cookie
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // cookie verifier
    0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x20, 0x00, // dircount, maxcount
};

constexpr size_t MARKER = 4;
constexpr size_t PROCEDURE_AT = 20; // offsets in the message, behind the marker
constexpr size_t HANDLE_AT = 72;
constexpr size_t HANDLE_LENGTH = 24;
constexpr size_t COOKIE_AT = 96;

// The recorded message without its marker, asking for `cookie` with `procedure`.
inline std::vector<uint8_t> readdir_call(uint64_t cookie, uint32_t procedure = 17) {
    std::vector<uint8_t> message(READDIRPLUS_RECORD.begin() + MARKER, READDIRPLUS_RECORD.end());
    for (int i = 0; i < 8; ++i)
        message[COOKIE_AT + size_t(i)] = uint8_t(cookie >> (56 - 8 * i));
    for (int i = 0; i < 4; ++i)
        message[PROCEDURE_AT + size_t(i)] = uint8_t(procedure >> (24 - 8 * i));
    return message;
}

// The message as one record on the wire.
inline std::vector<uint8_t> as_record(const std::vector<uint8_t>& message) {
    std::vector<uint8_t> out = {0x80, 0, uint8_t(message.size() >> 8), uint8_t(message.size())};
    out.insert(out.end(), message.begin(), message.end());
    return out;
}

} // namespace recorded
