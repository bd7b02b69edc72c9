// The handler refuses to end while something on the volume is in use, and says what.
#include "support/handler_fixture.h"

namespace {

class Shutdown : public HandlerFixture {};

TEST_F(Shutdown, DieWithALockHeldIsRefusedAndNamesItsOwner) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    nfs().add_dir("/Work");
    adopt_current_thread("Desktop");
    PacketResult lock = dos().Lock(0, "work");
    ASSERT_NE(lock.res1, 0);
    adopt_current_thread("tester");

    PacketResult r = dos().Die();
    EXPECT_EQ(r.res1, DOSFALSE);
    EXPECT_EQ(r.res2, ERROR_OBJECT_IN_USE);
    char lock_line[120];
    std::snprintf(lock_line, sizeof lock_line, "     lock %08lx /Work  da 'Desktop'",
                  (unsigned long)lock.res1);
    EXPECT_TRUE(log_has("<-    5 ACTION_DIE (locks=1 files=0 notify=0)"));
    EXPECT_TRUE(log_has("   DIE rifiutato: locks=1 files=0"));
    EXPECT_TRUE(log_has(lock_line));

    dos().UnLock(lock.res1);
    die(); // accepted now
}

TEST_F(Shutdown, ShutdownWithAnOpenFileIsRefusedUntilItIsClosed) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    nfs().add_file("/notes.txt", "hello");
    PacketResult file = dos().Open(0, "Notes.TXT", MODE_OLDFILE);
    ASSERT_NE(file.res1, 0);

    PacketResult r = send(ACTION_SHUTDOWN);
    EXPECT_EQ(r.res1, DOSFALSE);
    EXPECT_EQ(r.res2, ERROR_OBJECT_IN_USE);
    EXPECT_TRUE(log_has("   SHUTDOWN rifiutato: locks=0 files=1"));
    EXPECT_TRUE(log_has("     file /notes.txt"));

    EXPECT_EQ(dos().Close(file.res1).res1, DOSTRUE);
    EXPECT_EQ(send(ACTION_SHUTDOWN).res1, DOSTRUE);
    wait_for_exit();
}

} // namespace
