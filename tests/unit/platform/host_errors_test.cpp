// What IoErr tells after a host file call failed: the DOS error nearest to the host's errno,
// never one catch-all.
#include "platform/dos.h"
#include "platform/dos_errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(HostErrors, EachErrnoGivesTheNearestDosError) {
    const struct {
        int error;
        LONG dos;
    } cases[] = {
        {EACCES, ERROR_WRITE_PROTECTED},
        {EPERM, ERROR_WRITE_PROTECTED},
        {EROFS, ERROR_DISK_WRITE_PROTECTED},
        {ENOSPC, ERROR_DISK_FULL},
        {EDQUOT, ERROR_DISK_FULL},
        {EFBIG, ERROR_OBJECT_TOO_LARGE},
        {EISDIR, ERROR_OBJECT_WRONG_TYPE},
        {EINVAL, ERROR_OBJECT_WRONG_TYPE},
        {ENOENT, ERROR_DIR_NOT_FOUND},
        {ENOTDIR, ERROR_DIR_NOT_FOUND},
        {EEXIST, ERROR_OBJECT_EXISTS},
        {ETXTBSY, ERROR_OBJECT_IN_USE},
        {ENAMETOOLONG, ERROR_INVALID_COMPONENT_NAME},
        {ENOMEM, ERROR_NO_FREE_STORE},
        {EIO, ERROR_NOT_A_DOS_DISK},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host_error_to_dos_error(c.error), c.dos) << "errno " << c.error;
}

// Reading names the object rather than its directory, and a refusal is a read protection.
TEST(HostErrors, OpeningToReadReportsTheFileItself) {
    EXPECT_EQ(Open("/nonexistent-corvane/x", MODE_OLDFILE), 0);
    EXPECT_EQ(IoErr(), ERROR_OBJECT_NOT_FOUND);
    EXPECT_EQ(Open("/nonexistent-corvane/x", MODE_NEWFILE), 0);
    EXPECT_EQ(IoErr(), ERROR_DIR_NOT_FOUND);
}

} // namespace
