// Packets the handler answers without its server, and how every answer is traced.
#include "support/handler_fixture.h"

#include "platform/exec.h"

#include <algorithm>

namespace {

class Dispatch : public HandlerFixture {};

// One row of a packet table. `what` labels a failed expectation, `args` may be shorter than the
// packet's four arguments, and both results are compared, since a failure value means little
// without its error code.
struct Case {
    const char* what;
    LONG type;
    std::vector<SIPTR> args;
    SIPTR res1;
    SIPTR res2;
};

// Sends the row as one packet on the given port and returns the answer. The arguments are copied
// into a fixed array first, so a short row still fills all four slots.
PacketResult send_case(HandlerFixture& f, MsgPort* port, const Case& c) {
    (void)f;
    // Slots the row does not name stay zero: `{0, 0, 100}` goes out as 0, 0, 100, 0, and `{}` as
    // four zeros. The copy stops at four, so a fifth value would be dropped.
    SIPTR a[4] = {};
    for (size_t i = 0; i < c.args.size() && i < 4; ++i)
        a[i] = c.args[i];
    return send_packet(port, c.type, {a[0], a[1], a[2], a[3]});
}

// All rows run against one handler, so a row must not leave state behind that a later one could
// notice. Two rows depend on the start-up options: NOTIFYPOLL=0 has the notify request refused,
// and UAEMETA=NO the comment.
TEST_F(Dispatch, AnswersWhatNeedsNoServer) {
    ASSERT_EQ(start("SERVER=h EXPORT=/e NOTIFYPOLL=0 UAEMETA=NO LOG=$LOG").res1, DOSTRUE);
    // AmigaDOS comments hold at most 79 characters, so this one is a character too long. The
    // expected error is still ERROR_ACTION_NOT_KNOWN: the missing metadata decides, not the
    // length. The string must live until the loop is over, as its row holds only the pointer.
    BSTR long_comment = make_bstr(std::string(80, 'c'));
    // The value that means failure depends on the packet: write, seek and the 32-bit size answer
    // -1, while their 64-bit forms answer DOSFALSE. Read without a file gives 0 with no error,
    // just as at the end of a file.
    const std::vector<Case> cases = {
        {"filesystem", ACTION_IS_FILESYSTEM, {}, DOSTRUE, 0},
        {"change mode", ACTION_CHANGE_MODE, {}, DOSTRUE, 0},
        {"free of no lock", ACTION_FREE_LOCK, {0}, DOSTRUE, 0},
        {"parent of the root", ACTION_PARENT, {0}, DOSFALSE, 0},
        {"examine-next of the root",
         ACTION_EXAMINE_NEXT,
         {0, 0},
         DOSFALSE,
         ERROR_OBJECT_WRONG_TYPE},
        {"examine-next64 of the root",
         ACTION_EXAMINE_NEXT64,
         {0, 0},
         DOSFALSE,
         ERROR_OBJECT_WRONG_TYPE},
        {"read without file", ACTION_READ, {0, 0, 100}, 0, 0},
        {"write without file", ACTION_WRITE, {0, 0, 100}, -1, ERROR_OBJECT_WRONG_TYPE},
        {"end without file", ACTION_END, {0}, DOSTRUE, 0},
        {"seek without file", ACTION_SEEK, {0, 0, 0}, -1, ERROR_SEEK_ERROR},
        {"seek64 without file", ACTION_SEEK64, {0, 0, 0, 0}, DOSFALSE, ERROR_SEEK_ERROR},
        {"size without file", ACTION_SET_FILE_SIZE, {0, 0, 0}, -1, ERROR_OBJECT_WRONG_TYPE},
        {"size64 without file",
         ACTION_SET_FILE_SIZE64,
         {0, 0, 0, 0},
         DOSFALSE,
         ERROR_OBJECT_WRONG_TYPE},
        {"examine of no file", ACTION_EXAMINE_FH, {0, 0}, DOSFALSE, ERROR_OBJECT_WRONG_TYPE},
        {"copy of no file", ACTION_COPY_DIR_FH, {0}, DOSFALSE, ERROR_OBJECT_WRONG_TYPE},
        {"parent of no file", ACTION_PARENT_FH, {0}, DOSFALSE, ERROR_OBJECT_WRONG_TYPE},
        {"handle from the root", ACTION_FH_FROM_LOCK, {0, 0}, DOSFALSE, ERROR_OBJECT_WRONG_TYPE},
        {"flush with nothing to commit", ACTION_FLUSH, {}, DOSTRUE, 0},
        {"notify while polling is off", ACTION_ADD_NOTIFY, {0}, DOSFALSE, ERROR_ACTION_NOT_KNOWN},
        {"end of a notification", ACTION_REMOVE_NOTIFY, {0}, DOSTRUE, 0},
        {"comment that metadata off cannot keep",
         ACTION_SET_COMMENT,
         {0, 0, 0, long_comment},
         DOSFALSE,
         ERROR_ACTION_NOT_KNOWN},
        {"same lock of two roots", ACTION_SAME_LOCK, {0, 0}, DOSTRUE, 0},
        {"read link", ACTION_READ_LINK, {}, DOSFALSE, ERROR_ACTION_NOT_KNOWN},
        {"rename disk", ACTION_RENAME_DISK, {}, DOSFALSE, ERROR_ACTION_NOT_KNOWN},
        {"examine all", ACTION_EXAMINE_ALL, {}, DOSFALSE, ERROR_ACTION_NOT_KNOWN},
        {"record lock", ACTION_LOCK_RECORD, {}, DOSFALSE, ERROR_ACTION_NOT_KNOWN},
        {"a number of nothing", 12345, {}, DOSFALSE, ERROR_ACTION_NOT_KNOWN},
    };
    for (const Case& c : cases) {
        PacketResult r = send_case(*this, port(), c);
        EXPECT_EQ(r.res1, c.res1) << c.what;
        EXPECT_EQ(r.res2, c.res2) << c.what;
    }
    FreeVec(BADDR(long_comment));
}

TEST_F(Dispatch, ReadOnlyRefusesChangesFirstButLetsEmptyWritesBy) {
    ASSERT_EQ(start("SERVER=h EXPORT=/e READONLY UAEMETA=NO").res1, DOSTRUE);
    // The zero arguments name no object, yet the error is the write protection: these packets are
    // refused before their arguments matter.
    for (LONG type : {ACTION_DELETE_OBJECT, ACTION_RENAME_OBJECT, ACTION_SET_PROTECT,
                      ACTION_CREATE_DIR, ACTION_SET_DATE, ACTION_FINDUPDATE, ACTION_FINDOUTPUT,
                      ACTION_MAKE_LINK, ACTION_SET_COMMENT}) {
        PacketResult r = send(type, {0, 0, 0, 0});
        EXPECT_EQ(r.res1, DOSFALSE) << type;
        EXPECT_EQ(r.res2, ERROR_DISK_WRITE_PROTECTED) << type;
    }
    // The file checks come before the read-only one for writes and sizes.
    PacketResult write = send(ACTION_WRITE, {0, 0, 0});
    EXPECT_EQ(write.res1, -1);
    EXPECT_EQ(write.res2, ERROR_OBJECT_WRONG_TYPE);
}

TEST_F(Dispatch, InfoWithoutAMountGivesDefaultFigures) {
    ASSERT_EQ(start("SERVER=h EXPORT=/e READONLY").res1, DOSTRUE);
    auto* info = static_cast<InfoData*>(AllocVec(sizeof(InfoData), MEMF_PUBLIC));
    // The filler shows up any field the handler leaves unwritten. The zeros expected below, such
    // as id_InUse, would read 0x55555555 if it relied on the caller to clear the structure.
    std::memset(info, 0x55, sizeof *info);
    PacketResult r = dos().Info(0, info);
    EXPECT_EQ(r.res1, DOSTRUE);
    EXPECT_EQ(info->id_NumBlocks, 1);
    EXPECT_EQ(info->id_NumBlocksUsed, 1);
    EXPECT_EQ(info->id_BytesPerBlock, 512);
    EXPECT_EQ(info->id_DiskState, ID_WRITE_PROTECTED);
    EXPECT_EQ(info->id_DiskType, 0x4E465300);
    EXPECT_EQ(info->id_InUse, 0);
    EXPECT_EQ(info->id_NumSoftErrors, 0);
    EXPECT_EQ(info->id_VolumeNode, dos().CurrentVolume().res1);
    // CurrentVolume answers 0 when there is no volume, so the equality above would also hold for
    // two zeros; this rules that out.
    EXPECT_NE(info->id_VolumeNode, 0);

    std::memset(info, 0x55, sizeof *info);
    // The raw packet takes a BCPL pointer, hence MKBADDR, whereas Info above is given the plain
    // address. The structure is filled again so that the first answer cannot pass for the second.
    EXPECT_EQ(send(ACTION_DISK_INFO, {MKBADDR(info)}).res1, DOSTRUE);
    EXPECT_EQ(info->id_BytesPerBlock, 512);
    // The one timer is the handler's own tick; a mount under way would add to the count.
    EXPECT_EQ(clock_->pending_timers(), 1u) << "no mount was started";
    FreeVec(info);
}

TEST_F(Dispatch, TracesEveryArrivalAndAnswer) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    nfs().add_file("/Startup");
    // The thread takes its long name before sending, because the trace shows the sender's task
    // name. It becomes "tester" again at the end, the name other tests look for in the log.
    adopt_current_thread("A task with a name of more than thirty characters");
    BSTR name = make_bstr("S:Startup");
    PacketResult r = send(ACTION_LOCATE_OBJECT, {0, name, SHARED_LOCK});
    ASSERT_NE(r.res1, 0);
    dos().UnLock(r.res1);
    std::vector<std::string> log = log_messages();
    // `rfind` with position 0 tests for a prefix. Packet numbers are padded to four places, so
    // type 8 is logged as "<-    8 ".
    auto arrival = std::find_if(log.begin(), log.end(),
                                [](const std::string& l) { return l.rfind("<-    8 ", 0) == 0; });
    ASSERT_NE(arrival, log.end());
    char expected[200];
    // The task name is cut to 30 characters. SHARED_LOCK is -2 and is printed as a 64-bit value,
    // hence sixteen digits although the field is only eight wide. The path is logged as sent, "S:"
    // included, though the file found is /Startup.
    std::snprintf(expected, sizeof expected,
                  "<-    8 a1=00000000(-) a2=%08lx a3=fffffffffffffffe name=\"S:Startup\" da "
                  "'A task with a name of more tha'",
                  (unsigned long)name);
    EXPECT_EQ(*arrival, expected);
    char answer[80];
    std::snprintf(answer, sizeof answer, "->    8 res1=%ld res2=0", long(r.res1));
    EXPECT_NE(std::find(log.begin(), log.end(), answer), log.end());
    // Type 15 is the UnLock above. Its answer is the last line only because no packet is sent
    // between it and the reading of the log.
    EXPECT_EQ(log.back(), "->   15 res1=-1 res2=0");
    FreeVec(BADDR(name));
    adopt_current_thread("tester");
}

// The trace names the task a reply port signals, and only that: the port's action bits decide,
// whatever flags sit beside them.
TEST_F(Dispatch, TheTraceNamesTheSenderOnlyWhenItsPortSignalsATask) {
    ASSERT_EQ(start("SERVER=h EXPORT=/e LOG=$LOG").res1, DOSTRUE);
    const struct {
        UBYTE flags;
        const char* shown;
    } cases[] = {{PA_SIGNAL | 0x80, "'tester'"}, {PA_IGNORE, "'?'"}, {PA_SOFTINT | 0x80, "'?'"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.flags));
        MsgPort* reply = CreateMsgPort();
        // The flags are set before PutMsg, since the handler looks at them when the packet
        // arrives. With the action in the low two bits, PA_SIGNAL | 0x80 still reads as 0, a
        // signalling port, and PA_SOFTINT | 0x80 as 1.
        reply->mp_Flags = c.flags;
        StandardPacket sp;
        init_standard_packet(&sp);
        sp.sp_Pkt.dp_Type = ACTION_IS_FILESYSTEM;
        sp.sp_Pkt.dp_Port = reply;
        sp.sp_Msg.mn_ReplyPort = reply;
        ASSERT_TRUE(PutMsg(port(), &sp.sp_Msg));
        // Not every kind of port signals its answer: it is fetched without waiting.
        while (GetMsg(reply) == nullptr)
            std::this_thread::yield();
        // The answer is logged before it is sent, so once the reply is here the last line is the
        // answer and the one before it the arrival.
        EXPECT_EQ(log_messages().end()[-2],
                  std::string("<- 1027 a1=00000000(-) a2=00000000 a3=00000000 name=\"\" da ") +
                      c.shown);
        reply->mp_Flags = PA_SIGNAL;
        DeleteMsgPort(reply);
    }
}

TEST_F(Dispatch, ARefusedDieNamesTheOwnerOfALockWhatEverOtherFlagsItsPortHas) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    MsgPort* reply = CreateMsgPort();
    // The lock is requested with a hand-built packet so that its reply port can carry the extra
    // bit. The action is still PA_SIGNAL, so WaitPort works as usual.
    reply->mp_Flags = PA_SIGNAL | 0x80;
    StandardPacket sp;
    init_standard_packet(&sp);
    BSTR root = make_bstr("");
    sp.sp_Pkt.dp_Type = ACTION_LOCATE_OBJECT;
    sp.sp_Pkt.dp_Arg2 = root;
    sp.sp_Pkt.dp_Arg3 = SHARED_LOCK;
    sp.sp_Pkt.dp_Port = reply;
    sp.sp_Msg.mn_ReplyPort = reply;
    ASSERT_TRUE(PutMsg(port(), &sp.sp_Msg));
    WaitPort(reply);
    // WaitPort leaves the message on the port; GetMsg takes it off. The results are read only
    // after that, when the packet belongs to this thread again.
    GetMsg(reply);
    const BPTR lock = sp.sp_Pkt.dp_Res1;
    ASSERT_NE(lock, 0) << "error " << sp.sp_Pkt.dp_Res2;

    // The held lock makes the handler refuse to end, and the refusal logs the lock with its owner.
    EXPECT_EQ(dos().Die().res1, DOSFALSE);
    char expected[64];
    std::snprintf(expected, sizeof expected, "     lock %08lx /  da 'tester'", (unsigned long)lock);
    EXPECT_TRUE(log_has(expected)) << expected;
    EXPECT_EQ(dos().UnLock(lock).res1, DOSTRUE);
    FreeVec(BADDR(root));
    reply->mp_Flags = PA_SIGNAL;
    DeleteMsgPort(reply);
}

} // namespace
