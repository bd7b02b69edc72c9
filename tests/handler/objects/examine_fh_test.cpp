// ACTION_EXAMINE_FH and its 64-bit twin on files opened through packets.
#include "open_files_fixture.h"

#include <memory>

namespace {

// Asks for the attributes of an open file through its handle and compares the FileInfoBlock that
// comes back. One block, owned by the fixture, serves every examine of a test, so each answer has
// to be checked before the next call. One test runs without metadata, the other with a sidecar.
class ExamineFh : public OpenFilesFixture {
  protected:
    struct FibDeleter {
        void operator()(FileInfoBlock* fib) const { FreeVec(fib); }
    };
    std::unique_ptr<FileInfoBlock, FibDeleter> fib_{
        static_cast<FileInfoBlock*>(AllocVec(sizeof(FileInfoBlock), MEMF_PUBLIC | MEMF_CLEAR))};

    // The 32-bit type goes through the DOS client; another type is sent as a packet whose second
    // argument is the block as a BPTR.
    PacketResult examine_fh(const File& f, LONG type = ACTION_EXAMINE_FH) {
        return type == ACTION_EXAMINE_FH ? dos().ExamineFH(f.file, fib_.get())
                                         : send(type, {f.arg(), MKBADDR(fib_.get())});
    }
    // A BCPL string: byte 0 holds the length, 5 for "grown", and the text follows.
    std::string name() const { return std::string(fib_->fib_FileName + 1, fib_->fib_FileName[0]); }
};

TEST_F(ExamineFh, WithoutMetadataTheFilesOwnAttributesAnswerAtOnce) {
    ASSERT_EQ(start(std::string(STARTUP) + " UAEMETA=OFF").res1, DOSTRUE);
    File f = opened(MODE_NEWFILE, "grown");
    ASSERT_EQ(write(f, "12345").res1, 5);
    // The open and the write called the server; from here on only the examines count.
    nfs().reset_counts();
    for (LONG type : {ACTION_EXAMINE_FH, ACTION_EXAMINE_FH64}) {
        ASSERT_EQ(examine_fh(f, type).res1, DOSTRUE);
        EXPECT_EQ(name(), "grown");
        EXPECT_EQ(fib_->fib_Size, 5) << "the written size, not the server's";
        EXPECT_EQ(fib_->fib_DirEntryType, ST_FILE);
    }
    EXPECT_EQ(nfs().count(NfsOp::any), 0u);
}

TEST_F(ExamineFh, WithMetadataTheSidecarIsLookedUp) {
    nfs().add_file("/f", "data");
    nfs().add_file("/f.uaem", "-s--rwed 2024-03-05 14:07:09.50 note\n");
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    File f = opened(MODE_OLDFILE, "f");
    ASSERT_EQ(examine_fh(f).res1, DOSTRUE);
    // The letter s sets bit 6, 0x40; r, w, e and d are stored inverted, so granting them adds
    // nothing.
    EXPECT_EQ(fib_->fib_Protection, 0x40);
    EXPECT_EQ(fib_->fib_Size, 4);
    EXPECT_EQ(std::string(fib_->fib_Comment + 1, fib_->fib_Comment[0]), "note");
}

} // namespace
