// From NFS statuses to DOS errors: the table, and the exception of refused writes.
#include "core/errors.h"

#include <gtest/gtest.h>

namespace {

TEST(ErrnoToDosError, NamedEntriesAndTheDefault) {
    struct Case {
        LONG status;
        LONG error;
    } cases[] = {
        {-1, ERROR_READ_PROTECTED},    {-2, ERROR_OBJECT_NOT_FOUND},
        {-12, ERROR_NO_FREE_STORE},    {-13, ERROR_READ_PROTECTED},
        {-14, ERROR_NO_DISK},          {-17, ERROR_OBJECT_EXISTS},
        {-20, ERROR_DIR_NOT_FOUND},    {-21, ERROR_OBJECT_WRONG_TYPE},
        {-28, ERROR_DISK_FULL},        {-30, ERROR_DISK_WRITE_PROTECTED},
        {-32, ERROR_NO_DISK},          {-54, ERROR_NO_DISK},
        {-57, ERROR_NO_DISK},          {-60, ERROR_NO_DISK},
        {-61, ERROR_NO_DISK},          {-63, ERROR_INVALID_COMPONENT_NAME},
        {-65, ERROR_NO_DISK},          {-66, ERROR_DIRECTORY_NOT_EMPTY},
        {-70, ERROR_OBJECT_NOT_FOUND}, {-27, ERROR_OBJECT_TOO_LARGE},
        {-5, ERROR_NOT_A_DOS_DISK},    {-22, ERROR_NOT_A_DOS_DISK},
        {-69, ERROR_DISK_FULL},        {-71, ERROR_NOT_A_DOS_DISK},
        {-62, ERROR_TOO_MANY_LEVELS},  {0, ERROR_NOT_A_DOS_DISK},
        {-1000, ERROR_NOT_A_DOS_DISK}, {5, ERROR_NOT_A_DOS_DISK},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errno_to_dos_error(c.status), c.error) << c.status;
    int named = 0;
    for (UBYTE e : ErrnoToDosError)
        named += e != ERROR_NOT_A_DOS_DISK;
    EXPECT_EQ(named, 23);
}

TEST(ErrnoToDosError, ARefusedWriteSaysTheWritingWasRefused) {
    struct Case {
        LONG status;
        LONG error;
    } cases[] = {
        {-13, ERROR_WRITE_PROTECTED},      {-1, ERROR_WRITE_PROTECTED},  {-28, ERROR_DISK_FULL},
        {-30, ERROR_DISK_WRITE_PROTECTED}, {-2, ERROR_OBJECT_NOT_FOUND}, {-4, ERROR_NO_DISK},
    };
    for (const Case& c : cases)
        EXPECT_EQ(write_refusal_to_dos_error(c.status), c.error) << c.status;
}

} // namespace
