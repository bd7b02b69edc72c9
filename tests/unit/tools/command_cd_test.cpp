// CD's own decisions against a scripted handler, which shows every packet the command sends:
// how a name is locked, when the directory test lets it through and which lock is given back.
// The same command against the real handler is in tests/handler/tools.
#include "support/scripted_handler.h"

#include "tools/command_table.h"
#include "tools/dos_block.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace {

// What the scripted handler answers ACTION_EXAMINE_OBJECT with.
struct ExamineAnswer {
    SIPTR res1;
    SIPTR res2;
    LONG dir_entry_type; // written into the FileInfoBlock when res1 is DOSTRUE
};

constexpr ExamineAnswer A_DIRECTORY{DOSTRUE, 0, ST_USERDIR};

class CdCommand : public ::testing::Test {
  protected:
    // Every ACTION_LOCATE_OBJECT gets a new lock record, as a handler's FileLock would be;
    // ACTION_FREE_LOCK and everything else succeed.
    PacketResult answer(DosPacket& p) {
        switch (p.dp_Type) {
        case ACTION_LOCATE_OBJECT:
            locks_.push_back(alloc_dos_block<FileLock>());
            return {MKBADDR(locks_.back().get()), 0};
        case ACTION_EXAMINE_OBJECT:
            if (examine_.res1 == DOSTRUE)
                BADDR<FileInfoBlock>(p.dp_Arg2)->fib_DirEntryType = examine_.dir_entry_type;
            return {examine_.res1, examine_.res2};
        case ACTION_CURRENT_VOLUME: return {0, 0};
        default: return {DOSTRUE, 0};
        }
    }

    LONG run(std::string_view line) { return run_command_line(line, session_).error; }
    std::string take_output() { return std::exchange(out_, {}).str(); }
    std::vector<SeenPacket> packets() { return script_.take_packets(); }
    BPTR lock_made(size_t index) const { return MKBADDR(locks_.at(index).get()); }

    ExamineAnswer examine_ = A_DIRECTORY;
    std::vector<DosBlock<FileLock>> locks_; // touched by the handler's thread only while it answers
    ScriptedHandler script_{[this](DosPacket& p) { return answer(p); }};
    std::ostringstream out_;
    Session session_{script_.handler(), "NFS0", out_};
};

MATCHER_P4(IsPacket, type, arg1, name, arg3, "") {
    return arg.type == type && arg.arg1 == arg1 && arg.name == name && arg.arg3 == arg3;
}
MATCHER_P2(IsPacket, type, arg1, "") {
    return arg.type == type && arg.arg1 == arg1;
}

using ::testing::ElementsAre;

TEST_F(CdCommand, LocksRelativeToTheCurrentDirectoryAndGivesTheOldLockBack) {
    packets(); // the session's question for the volume's name
    // Typed in UTF-8, sent in Latin-1.
    ASSERT_EQ(run("CD caf\xC3\xA9"), 0) << take_output();
    EXPECT_THAT(packets(), ElementsAre(IsPacket(ACTION_LOCATE_OBJECT, 0, "caf\xE9", SHARED_LOCK),
                                       IsPacket(ACTION_EXAMINE_OBJECT, lock_made(0))));
    EXPECT_EQ(session_.current_dir(), lock_made(0));

    ASSERT_EQ(run("cd Sub"), 0) << take_output();
    EXPECT_THAT(packets(),
                ElementsAre(IsPacket(ACTION_LOCATE_OBJECT, lock_made(0), "Sub", SHARED_LOCK),
                            IsPacket(ACTION_EXAMINE_OBJECT, lock_made(1)),
                            IsPacket(ACTION_FREE_LOCK, lock_made(0))));
    EXPECT_EQ(session_.prompt(), "NFS0:caf\xC3\xA9/Sub> ");

    ASSERT_EQ(run("CD /"), 0) << take_output();
    EXPECT_THAT(packets(),
                ElementsAre(IsPacket(ACTION_LOCATE_OBJECT, lock_made(1), "/", SHARED_LOCK),
                            IsPacket(ACTION_EXAMINE_OBJECT, lock_made(2)),
                            IsPacket(ACTION_FREE_LOCK, lock_made(1))));
    EXPECT_EQ(session_.prompt(), "NFS0:caf\xC3\xA9> ");
    EXPECT_EQ(take_output(), "");

    // Die gives the current directory's lock back before it asks the handler to end.
    ASSERT_EQ(run("Die"), 0);
    EXPECT_THAT(packets(),
                ElementsAre(IsPacket(ACTION_FREE_LOCK, lock_made(2)), IsPacket(ACTION_DIE, 0)));
}

TEST_F(CdCommand, EntersOnlyWhatTheHandlerDoesNotShowToBeAFile) {
    struct Case {
        const char* what;
        ExamineAnswer examine;
        LONG error;
    };
    const Case cases[] = {
        {"a directory", A_DIRECTORY, 0},
        {"the root", {DOSTRUE, 0, ST_ROOT}, 0},
        {"a file", {DOSTRUE, 0, ST_FILE}, ERROR_OBJECT_WRONG_TYPE},
        {"a handler that does not examine", {DOSFALSE, ERROR_ACTION_NOT_KNOWN, 0}, 0},
        {"an object gone meanwhile", {DOSFALSE, ERROR_OBJECT_NOT_FOUND, 0}, ERROR_OBJECT_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(run("CD :"), 0);
        const BPTR before = session_.current_dir();
        packets();
        examine_ = c.examine;
        EXPECT_EQ(run("CD x"), c.error);
        const BPTR made = lock_made(locks_.size() - 1);
        if (c.error == 0) {
            EXPECT_EQ(session_.current_dir(), made);
            EXPECT_EQ(session_.current_dir_name(), "NFS0:x");
            EXPECT_EQ(packets().back().arg1, before) << "the old directory is given back";
        } else {
            // The refused lock is given back, and the shell stays where it was.
            EXPECT_EQ(session_.current_dir(), before);
            EXPECT_EQ(session_.current_dir_name(), "NFS0:");
            EXPECT_THAT(packets().back(), IsPacket(ACTION_FREE_LOCK, made));
        }
        examine_ = A_DIRECTORY;
        take_output();
    }
}

TEST_F(CdCommand, NamesWithAVolumePartStartAtTheRoot) {
    ASSERT_EQ(run("CD a"), 0);
    packets();
    for (const char* name : {":", ":b", "nfs0:b", "NFS0:"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(run(std::string("CD ") + name), 0);
        std::vector<SeenPacket> seen = packets();
        ASSERT_FALSE(seen.empty());
        EXPECT_THAT(seen.front(), IsPacket(ACTION_LOCATE_OBJECT, 0, name, SHARED_LOCK));
    }
    EXPECT_EQ(session_.current_dir_name(), "NFS0:");
}

TEST_F(CdCommand, RefusesWithoutAPacketWhatNoHandlerHereCouldFind) {
    packets();
    EXPECT_EQ(run("CD Work:x"), ERROR_DEVICE_NOT_MOUNTED);
    EXPECT_EQ(take_output(), "Can't find Work:x\nError 218: device (or volume) is not mounted\n");
    EXPECT_EQ(run("CD " + std::string(256, 'n')), ERROR_LINE_TOO_LONG);
    EXPECT_EQ(run("CD a b"), ERROR_TOO_MANY_ARGS);
    EXPECT_TRUE(packets().empty());
}

} // namespace
