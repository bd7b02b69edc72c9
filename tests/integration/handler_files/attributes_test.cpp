// Protect, Filenote, SetDate and MakeLink through the shell against the real server: the
// metadata files on the export's disk byte for byte, the attributes shown again by a handler
// started afresh, the close of a written file, and the refusals of a read-only volume.
#include "integration/handler/real_server_fixture.h"

#include "tools/command_table.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class RealServerAttributes : public RealServerHandler {
  protected:
    // A file of mode 0644 that belongs to the handler's identity (65534), which the server
    // lets change its mode and times.
    void make_file(const std::string& name, const std::string& contents) {
        const fs::path p = local(name);
        std::ofstream(p, std::ios::binary) << contents;
        ASSERT_EQ(::chmod(p.c_str(), 0644), 0);
        ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
    }
    std::string disk(const std::string& name) const {
        std::ifstream in(local(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Runs shell lines against the handler, from the test's directory; their output.
    std::string shell(std::initializer_list<std::string> lines) {
        std::ostringstream out;
        Session session(handler(), DEVICE, out);
        CommandResult cd = run_command_line("CD " + remote(), session);
        EXPECT_EQ(cd.rc, RETURN_OK) << out.str();
        for (const std::string& line : lines)
            EXPECT_EQ(run_command_line(line, session).rc, RETURN_OK) << line << ": " << out.str();
        session.locks().release_all(session.dos());
        return out.str();
    }
};

TEST_F(RealServerAttributes, WhatTheShellSetsIsOnTheDiskAndSurvivesARestart) {
    make_file("a.txt", "A\n");
    ASSERT_EQ(start("TIMEOUT=5 TZ=UTC0 UAEFSDB=YES").res1, DOSTRUE);
    shell({"Protect a.txt h ADD", "Protect a.txt w SUB", "Filenote a.txt \"kept\"",
           "SetDate a.txt 01-Jan-90 12:00:00", "MakeLink l TO a.txt SOFT"});
    // A file of mode 0644 started as ----rw-d.
    EXPECT_EQ(disk("a.txt.uaem"), "h---r--d 1990-01-01 12:00:00.00 kept\n");
    struct stat st {};
    ASSERT_EQ(::stat(local("a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 631195200);
    EXPECT_EQ(st.st_mode & 0777, 0444u) << "w taken away, e never there";
    char link[64] = {};
    ASSERT_GT(::readlink(local("l").c_str(), link, sizeof link - 1), 0);
    EXPECT_STREQ(link, "a.txt");

    // The database record, as its format describes it: valid, the protection big-endian, the
    // names and the comment NUL-padded.
    const std::string db = disk("_UAEFSDB.___");
    ASSERT_EQ(db.size(), 600u);
    EXPECT_EQ(db[0], 1);
    EXPECT_EQ(db.substr(1, 4), std::string("\0\0\0\x86", 4)); // h, and w and e denied
    EXPECT_EQ(db.substr(5, 6), std::string("a.txt\0", 6));
    EXPECT_EQ(db.substr(262, 6), std::string("a.txt\0", 6));
    EXPECT_EQ(db.substr(519, 5), std::string("kept\0", 5));

    end_handler();
    ASSERT_EQ(start("TIMEOUT=5 TZ=UTC0").res1, DOSTRUE);
    const std::string listing = shell({"List a.txt"});
    EXPECT_NE(listing.find("h---r--d 01-Jan-90 12:00:00"), std::string::npos) << listing;
    EXPECT_NE(listing.find(": kept"), std::string::npos) << listing;
    end_handler();
}

TEST_F(RealServerAttributes, AWrittenFileShowsItsCloseWithoutItsArchiveBit) {
    make_file("w.txt", "old");
    make_file("w.txt.uaem", "---arwed 2020-01-02 03:04:05.00 note\n");
    ASSERT_EQ(start("TIMEOUT=5 TZ=UTC0").res1, DOSTRUE);
    const time_t before = time(nullptr);
    PacketResult file = dos().Open(0, remote("w.txt"), MODE_READWRITE);
    ASSERT_NE(file.res1, 0) << file.res2;
    ASSERT_EQ(dos().Write(file.res1, "new", 3).res1, 3);
    ASSERT_EQ(dos().Close(file.res1).res1, DOSTRUE);
    const std::string line = disk("w.txt.uaem");
    EXPECT_EQ(line.substr(0, 9), "----rwed ") << line;
    EXPECT_EQ(line.substr(line.size() - 6), " note\n") << line;
    char shown[32];
    const time_t t = before;
    std::strftime(shown, sizeof shown, "%Y-%m-%d", std::gmtime(&t));
    EXPECT_EQ(line.substr(9, 10), shown) << line;
    end_handler();
}

// A folder an emulator wrote (files of mode 0644, sidecars in its own line format, a record of
// its own naming) through the shell's writers: every line on the disk afterwards is one the
// emulator reads as this handler shows the object.
TEST_F(RealServerAttributes, AnEmulatorsFolderKeepsEveryAttributeThroughTheShellsWriters) {
    for (const char* name : {"run", "dated", "noted", "copied", "plain", "__uae___a_b"})
        make_file(name, "data");
    make_file("source", "new contents");
    const std::string emulator_line = "----rwed 2024-03-05 14:07:09.50 \n";
    for (const char* name : {"run", "dated", "noted", "copied"})
        make_file(std::string(name) + ".uaem", emulator_line);
    make_file("lead.uaem", "----rwed 2024-03-05 14:07:09.50  lead\n");
    make_file("lead", "data");
    std::string record(600, '\0');
    record[0] = 1;
    record.replace(5, 3, "a?b");
    record.replace(262, 11, "__uae___a_b");
    record.replace(519, 6, "theirs");
    make_file("_UAEFSDB.___", record);
    const timeval emulator_time[2] = {{1709647629, 0}, {1709647629, 0}}; // 2024-03-05 14:07:09
    ASSERT_EQ(::utimes(local("plain").c_str(), emulator_time), 0);
    ASSERT_EQ(start("TIMEOUT=5 TZ=UTC0").res1, DOSTRUE);
    shell({"Protect plain rwd", "Protect run rwd", "SetDate dated 01-Jan-90 12:00:00",
           "Filenote noted \"\"", "Copy source TO copied", "Protect lead +s",
           "Protect __uae___a_b +h"});
    end_handler();
    // e cleared in the mode alone would still run in an emulator.
    EXPECT_EQ(disk("plain.uaem"), "----rw-d 2024-03-05 14:07:09.00\n");
    EXPECT_EQ(disk("run.uaem"), "----rw-d 2024-03-05 14:07:09.50\n");
    // The emulator's ----rwed stays through a date, an empty comment and a copy onto the file.
    EXPECT_EQ(disk("dated.uaem"), "----rwed 1990-01-01 12:00:00.00\n");
    EXPECT_EQ(disk("noted.uaem"), "----rwed 2024-03-05 14:07:09.50\n");
    EXPECT_EQ(disk("copied.uaem").substr(0, 9), "----rwed ") << disk("copied.uaem");
    EXPECT_EQ(disk("copied"), "new contents");
    // The comment as the emulator reads it, its leading space escaped.
    EXPECT_EQ(disk("lead.uaem"), "-s--rwed 2024-03-05 14:07:09.50 %20lead\n");
    // The record keeps its Amiga name and comment; only h is new.
    std::string expected = record;
    expected[4] = char(0x80);
    EXPECT_EQ(disk("_UAEFSDB.___"), expected);
}

TEST_F(RealServerAttributes, RefusalsAndTheRoot) {
    make_file("f", "x");
    ASSERT_EQ(start("TIMEOUT=5").res1, DOSTRUE);
    PacketResult hard = dos().MakeLink(0, remote("h"), 0);
    EXPECT_EQ(hard.res1, DOSFALSE);
    EXPECT_EQ(hard.res2, ERROR_OBJECT_WRONG_TYPE);
    EXPECT_EQ(dos().SetComment(0, "", "root").res1, DOSTRUE);
    EXPECT_FALSE(fs::exists(fs::path(export_dir()) / "_UAEFSDB.___"));
    EXPECT_FALSE(fs::exists(local("h")));
    end_handler();

    ASSERT_EQ(start("TIMEOUT=5 READONLY").res1, DOSTRUE);
    const DateStamp stamp{4383, 0, 0};
    PacketResult results[] = {
        dos().SetProtection(0, remote("f"), 0x0F),
        dos().SetComment(0, remote("f"), "c"),
        dos().SetFileDate(0, remote("f"), &stamp),
        dos().MakeSoftLink(0, remote("l"), "f"),
    };
    for (const PacketResult& r : results) {
        EXPECT_EQ(r.res1, DOSFALSE);
        EXPECT_EQ(r.res2, ERROR_DISK_WRITE_PROTECTED);
    }
    EXPECT_FALSE(fs::exists(local("f.uaem")));
    end_handler();
}

} // namespace
