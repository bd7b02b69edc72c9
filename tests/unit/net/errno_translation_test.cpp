// Linux errno values as the NFS client library reports them, and the BSD numbers the handler
// reads. The Linux side comes from this system's headers, so a slip in the table's numbers
// shows here.
#include "net/errno_translation.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <map>
#include <set>

namespace {

// Every Linux errno that has a BSD counterpart, with the BSD number.
// clang-format off
const std::map<int, int> counterparts = {
    {EPERM, 1},          {ENOENT, 2},           {ESRCH, 3},            {EINTR, 4},
    {EIO, 5},            {ENXIO, 6},            {E2BIG, 7},            {ENOEXEC, 8},
    {EBADF, 9},          {ECHILD, 10},          {EAGAIN, 35},          {ENOMEM, 12},
    {EACCES, 13},        {EFAULT, 14},          {ENOTBLK, 15},         {EBUSY, 16},
    {EEXIST, 17},        {EXDEV, 18},           {ENODEV, 19},          {ENOTDIR, 20},
    {EISDIR, 21},        {EINVAL, 22},          {ENFILE, 23},          {EMFILE, 24},
    {ENOTTY, 25},        {ETXTBSY, 26},         {EFBIG, 27},           {ENOSPC, 28},
    {ESPIPE, 29},        {EROFS, 30},           {EMLINK, 31},          {EPIPE, 32},
    {EDOM, 33},          {ERANGE, 34},          {EDEADLK, 11},         {ENAMETOOLONG, 63},
    {ENOLCK, 77},        {ENOSYS, 78},          {ENOTEMPTY, 66},       {ELOOP, 62},
    {ENOMSG, 83},        {EIDRM, 82},           {EREMOTE, 71},         {ENOLINK, 91},
    {EPROTO, 92},        {EMULTIHOP, 90},       {EBADMSG, 89},         {EOVERFLOW, 84},
    {EILSEQ, 86},        {EUSERS, 68},          {ENOTSOCK, 38},        {EDESTADDRREQ, 39},
    {EMSGSIZE, 40},      {EPROTOTYPE, 41},      {ENOPROTOOPT, 42},     {EPROTONOSUPPORT, 43},
    {ESOCKTNOSUPPORT, 44}, {EOPNOTSUPP, 45},    {EPFNOSUPPORT, 46},    {EAFNOSUPPORT, 47},
    {EADDRINUSE, 48},    {EADDRNOTAVAIL, 49},   {ENETDOWN, 50},        {ENETUNREACH, 51},
    {ENETRESET, 52},     {ECONNABORTED, 53},    {ECONNRESET, 54},      {ENOBUFS, 55},
    {EISCONN, 56},       {ENOTCONN, 57},        {ESHUTDOWN, 58},       {ETOOMANYREFS, 59},
    {ETIMEDOUT, 60},     {ECONNREFUSED, 61},    {EHOSTDOWN, 64},       {EHOSTUNREACH, 65},
    {EALREADY, 37},      {EINPROGRESS, 36},     {ESTALE, 70},          {EDQUOT, 69},
    {ECANCELED, 85},     {EOWNERDEAD, 96},      {ENOTRECOVERABLE, 95},
};

// Linux errno values no BSD has.
const std::set<int> without_counterpart = {
    ECHRNG,   EL2NSYNC, EL3HLT,   EL3RST,    ELNRNG,      EUNATCH,     ENOCSI,      EL2HLT,
    EBADE,    EBADR,    EXFULL,   ENOANO,    EBADRQC,     EBADSLT,     EBFONT,      ENOSTR,
    ENODATA,  ETIME,    ENOSR,    ENONET,    ENOPKG,      EADV,        ESRMNT,      ECOMM,
    EDOTDOT,  ENOTUNIQ, EBADFD,   EREMCHG,   ELIBACC,     ELIBBAD,     ELIBSCN,     ELIBMAX,
    ELIBEXEC, ERESTART, ESTRPIPE, EUCLEAN,   ENOTNAM,     ENAVAIL,     EISNAM,      EREMOTEIO,
    ENOMEDIUM, EMEDIUMTYPE, ENOKEY, EKEYEXPIRED, EKEYREVOKED, EKEYREJECTED, ERFKILL, EHWPOISON,
};
// clang-format on

TEST(BsdErrnoFromLinux, EveryCounterpart) {
    for (const auto& [linux_errno, bsd] : counterparts)
        EXPECT_EQ(bsd_errno_from_linux(linux_errno), bsd) << "Linux errno " << linux_errno;
}

TEST(BsdErrnoFromLinux, NumbersWithoutCounterpartBecomeEio) {
    for (int e : without_counterpart)
        EXPECT_EQ(bsd_errno_from_linux(e), 5) << e;
    EXPECT_EQ(bsd_errno_from_linux(134), 5);
    EXPECT_EQ(bsd_errno_from_linux(4095), 5);
}

TEST(BsdErrnoFromLinux, TheTablesCoverEveryLinuxNumberAndNoBsdNumberTwice) {
    // 41 and 58 are unused on Linux (the EWOULDBLOCK and EDEADLOCK aliases point elsewhere).
    for (int e = 1; e <= EHWPOISON; ++e) {
        if (e == 41 || e == 58) continue;
        EXPECT_TRUE(counterparts.count(e) + without_counterpart.count(e) == 1) << e;
    }
    std::set<int> seen;
    for (const auto& [linux_errno, bsd] : counterparts)
        EXPECT_TRUE(seen.insert(bsd).second) << "BSD " << bsd << " twice";
}

TEST(BsdStatusFromLinux, OnlyNegativeStatusesAreErrors) {
    struct Case {
        int status;
        int expected;
    } cases[] = {
        {0, 0},
        {1048576, 1048576}, // a byte count
        {-ENOTEMPTY, -66},
        {-ESTALE, -70},
        {-EINTR, -4},
        {-EAGAIN, -35},
        {-EKEYREVOKED, -5},
        {INT_MIN, -5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bsd_status_from_linux(c.status), c.expected) << c.status;
}

} // namespace
