// What the DOS client does on its own, against a scripted handler that shows the packets: the
// FileHandle Open sets up and the handler's record later packets carry, names no BSTR holds,
// and a port that is gone. Its packets against the real handler are the handler tests'.
#include "support/scripted_handler.h"

#include "platform/dos_client.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

constexpr SIPTR RECORD = 0x5A5A0; // what the scripted handler keeps in fh_Arg1

// The handle and arguments of the last open packet, as the handler saw them on arrival.
struct SeenOpen {
    LONG type = 0;
    FileHandle fields{};
    BPTR fh = 0;
    SIPTR dir = 0;
    std::string name;
};

class DosClientTest : public ::testing::Test {
  protected:
    PacketResult answer(DosPacket& p) {
        switch (p.dp_Type) {
        case ACTION_FINDINPUT:
        case ACTION_FINDOUTPUT:
        case ACTION_FINDUPDATE: {
            auto* fh = BADDR<FileHandle>(p.dp_Arg1);
            opened_ = {p.dp_Type, *fh, static_cast<BPTR>(p.dp_Arg1), p.dp_Arg2,
                       std::string(bstr_view(p.dp_Arg3))};
            if (refuse_open_) return {DOSFALSE, ERROR_OBJECT_NOT_FOUND};
            fh->fh_Arg1 = RECORD;
            return {DOSTRUE, 0};
        }
        case ACTION_SEEK64: {
            int64_t target = 0;
            std::memcpy(&target, reinterpret_cast<void*>(p.dp_Arg2), sizeof target);
            if (target < 0) return {DOSFALSE, ERROR_SEEK_ERROR};
            const int64_t old = int64_t(1) << 40;
            std::memcpy(reinterpret_cast<void*>(p.dp_Arg4), &old, sizeof old);
            return {DOSTRUE, 0};
        }
        case ACTION_SET_FILE_SIZE64: {
            int64_t target = 0;
            std::memcpy(&target, reinterpret_cast<void*>(p.dp_Arg2), sizeof target);
            if (target < 0) return {DOSFALSE, ERROR_SEEK_ERROR};
            // Not the offset given: the size must come from the answer's slot.
            const int64_t size = target + (int64_t(1) << 41);
            std::memcpy(reinterpret_cast<void*>(p.dp_Arg4), &size, sizeof size);
            return {DOSTRUE, 0};
        }
        default: return {DOSTRUE, 0};
        }
    }

    DosClient dos() { return DosClient(script_.handler().node->dn_Task); }

    SeenOpen opened_; // written on the handler's thread while the client waits
    bool refuse_open_ = false;
    ScriptedHandler script_{[this](DosPacket& p) { return answer(p); }};
};

TEST_F(DosClientTest, OpenSendsAFreshHandleBoundToThePortAndLaterCallsCarryTheHandlersRecord) {
    const struct {
        LONG mode;
        LONG action;
    } cases[] = {{MODE_OLDFILE, ACTION_FINDINPUT},
                 {MODE_NEWFILE, ACTION_FINDOUTPUT},
                 {MODE_READWRITE, ACTION_FINDUPDATE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        PacketResult r = dos().Open(0x40, "dir/Name", c.mode);
        ASSERT_NE(r.res1, 0) << r.res2;
        EXPECT_EQ(opened_.type, c.action);
        EXPECT_EQ(opened_.fh, r.res1); // the program's file is the handle the handler filled
        EXPECT_EQ(opened_.dir, 0x40);
        EXPECT_EQ(opened_.name, "dir/Name");
        EXPECT_EQ(opened_.fields.fh_Type, dos().port());
        EXPECT_EQ(opened_.fields.fh_Pos, -1);
        EXPECT_EQ(opened_.fields.fh_End, -1);
        EXPECT_EQ(opened_.fields.fh_Arg1, 0);
        script_.take_packets();

        char buffer[4];
        const BPTR file = static_cast<BPTR>(r.res1);
        (void)dos().Read(file, buffer, 4);
        (void)dos().Close(file);
        std::vector<SeenPacket> seen = script_.take_packets();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].type, ACTION_READ);
        EXPECT_EQ(seen[0].arg1, RECORD);
        EXPECT_EQ(seen[1].type, ACTION_END);
        EXPECT_EQ(seen[1].arg1, RECORD);
    }
}

TEST_F(DosClientTest, ARefusedOpenGivesNoFileAndTheHandlersError) {
    refuse_open_ = true;
    PacketResult r = dos().Open(0, "missing", MODE_OLDFILE);
    EXPECT_EQ(r.res1, 0);
    EXPECT_EQ(r.res2, ERROR_OBJECT_NOT_FOUND);
}

TEST_F(DosClientTest, AnOpenModeDosDoesNotKnowSendsNoPacket) {
    PacketResult r = dos().Open(0, "x", 0);
    EXPECT_EQ(r.res1, 0);
    EXPECT_EQ(r.res2, ERROR_BAD_NUMBER);
    EXPECT_TRUE(script_.take_packets().empty());
}

TEST_F(DosClientTest, ANameNoBstrHoldsFailsWithoutAPacket) {
    const std::string longest(BSTR_MAX, 'a');
    const std::string too_long(BSTR_MAX + 1, 'a');
    for (PacketResult r : {dos().Lock(0, too_long), dos().Open(0, too_long, MODE_NEWFILE)}) {
        EXPECT_EQ(r.res1, 0);
        EXPECT_EQ(r.res2, ERROR_LINE_TOO_LONG);
    }
    EXPECT_TRUE(script_.take_packets().empty());

    // The longest name a BSTR holds goes out whole.
    (void)dos().Lock(0, longest);
    std::vector<SeenPacket> seen = script_.take_packets();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, longest);
}

TEST_F(DosClientTest, Seek64AndSetFileSize64GiveTheAnswersSlotOrMinusOne) {
    PacketResult opened = dos().Open(0, "big", MODE_OLDFILE);
    ASSERT_NE(opened.res1, 0);
    const BPTR file = static_cast<BPTR>(opened.res1);
    QuadResult moved = dos().Seek64(file, 5, OFFSET_BEGINNING);
    EXPECT_EQ(moved.res1, int64_t(1) << 40);
    EXPECT_EQ(moved.res2, 0);
    QuadResult refused = dos().Seek64(file, -1, OFFSET_BEGINNING);
    EXPECT_EQ(refused.res1, -1);
    EXPECT_EQ(refused.res2, ERROR_SEEK_ERROR);
    QuadResult sized = dos().SetFileSize64(file, 7, OFFSET_BEGINNING);
    EXPECT_EQ(sized.res1, (int64_t(1) << 41) + 7);
    QuadResult too_small = dos().SetFileSize64(file, -1, OFFSET_BEGINNING);
    EXPECT_EQ(too_small.res1, -1);
    EXPECT_EQ(too_small.res2, ERROR_SEEK_ERROR);
    (void)dos().Close(file);
}

// A handler that has gone leaves no port in its DeviceNode: the client is made from nullptr.
TEST(DosClientGonePort, CallsAnswerDeviceNotMounted) {
    const DosClient dos(nullptr);
    PacketResult lock = dos.Lock(0, "x");
    EXPECT_EQ(lock.res1, 0);
    EXPECT_EQ(lock.res2, ERROR_DEVICE_NOT_MOUNTED);
    // The handle made for the open is given back when the packet cannot go.
    PacketResult open = dos.Open(0, "x", MODE_OLDFILE);
    EXPECT_EQ(open.res1, 0);
    EXPECT_EQ(open.res2, ERROR_DEVICE_NOT_MOUNTED);
    PacketResult die = dos.Die();
    EXPECT_EQ(die.res1, DOSFALSE);
    EXPECT_EQ(die.res2, ERROR_DEVICE_NOT_MOUNTED);
}

} // namespace
