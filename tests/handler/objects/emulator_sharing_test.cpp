// A folder shared with the UAE emulators: files, sidecars and database records as the emulators
// write them (built here byte by byte from their format, not through the handler's codec), and
// what each writing packet leaves in them. An emulator shows ----rwed for an object without a
// sidecar and one of them never reads the mode, so every protection this handler shows must
// stand in a sidecar; a change of one attribute keeps the others as the emulator wrote them.
#include "support/handler_fixture.h"

#include <string>

namespace {

// A database record: valid byte, protection (big-endian), the Amiga name, the host name and
// the comment, each NUL-padded to its field.
std::string record(unsigned protection, const std::string& amiga_name, const std::string& host_name,
                   const std::string& comment) {
    std::string r(600, '\0');
    r[0] = 1;
    r[1] = char(protection >> 24);
    r[2] = char(protection >> 16);
    r[3] = char(protection >> 8);
    r[4] = char(protection);
    r.replace(5, amiga_name.size(), amiga_name);
    r.replace(262, host_name.size(), host_name);
    r.replace(519, comment.size(), comment);
    return r;
}

class EmulatorSharing : public HandlerFixture {
  protected:
    void start_with(const std::string& options = "") {
        ASSERT_EQ(start(std::string(STARTUP) + " TZ=UTC0 " + options).res1, DOSTRUE);
    }
    // A file as an emulator leaves it: mode 0644, its time 2024-03-05 14:07:09 UTC.
    void add_emulator_file(const std::string& path) {
        nfs().add_file(path, "data", 0644);
        nfs().set_mtime(path, 1709647629);
    }
    std::string sidecar(const std::string& path) {
        return nfs().read_file(path + ".uaem").value_or("(none)");
    }
    LONG examined_protection(const std::string& name) {
        PacketResult lock = dos().Lock(0, name);
        EXPECT_NE(lock.res1, 0) << name;
        FileInfoBlock fib{};
        dos().Examine(lock.res1, &fib);
        dos().UnLock(lock.res1);
        return fib.fib_Protection;
    }
};

// Protection this handler keeps in the mode alone would be ----rwed to an emulator: each one
// is written to a sidecar too, and the mode still holds what it can.
TEST_F(EmulatorSharing, EveryProtectionStandsInTheSidecar) {
    const struct {
        const char* flags; // as Protect takes them
        LONG protection;
        const char* line;
        unsigned mode;
    } cases[] = {
        {"\"\"", 0x0F, "-------- 2024-03-05 14:07:09.00\n", 0044},
        {"rwd", FIBF_EXECUTE, "----rw-d 2024-03-05 14:07:09.00\n", 0644},
        {"re", FIBF_WRITE | FIBF_DELETE, "----r-e- 2024-03-05 14:07:09.00\n", 0544},
        {"r", FIBF_WRITE | FIBF_EXECUTE | FIBF_DELETE, "----r--- 2024-03-05 14:07:09.00\n", 0444},
    };
    start_with();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        const std::string name = "f" + std::to_string(n++);
        add_emulator_file("/" + name);
        ASSERT_EQ(dos().SetProtection(0, name, c.protection).res1, DOSTRUE);
        EXPECT_EQ(sidecar("/" + name), c.line);
        EXPECT_EQ(nfs().stat("/" + name)->nfs_mode & 0777, c.mode);
        EXPECT_EQ(examined_protection(name), c.protection);
    }
    // ----rwed on a file made rwx by it is what every reader shows without one.
    add_emulator_file("/plain");
    ASSERT_EQ(dos().SetProtection(0, "plain", 0).res1, DOSTRUE);
    EXPECT_FALSE(nfs().exists("/plain.uaem"));
    EXPECT_EQ(nfs().stat("/plain")->nfs_mode & 0777, 0744u);
}

// An emulator's own file (mode 0644, a sidecar of ----rwed) keeps its sidecar through a date, a
// write and an empty comment: this handler goes on showing ----rwed, the protection the
// emulator set, never the ----rw-d its mode says.
TEST_F(EmulatorSharing, AChangeOfAnotherAttributeKeepsTheEmulatorsProtection) {
    start_with();
    const std::string written = "----rwed 2024-03-05 14:07:09.50 \n";
    const DateStamp date{4383, 12 * 60, 0}; // 1990-01-01 12:00
    const struct {
        const char* what;
        std::function<bool()> change;
        const char* line;
    } cases[] = {
        {"SetDate", [&] { return dos().SetFileDate(0, "x", &date).res1 == DOSTRUE; },
         "----rwed 1990-01-01 12:00:00.00\n"},
        {"a write and its close",
         [&] {
             PacketResult f = dos().Open(0, "x", MODE_OLDFILE);
             const bool wrote = f.res1 && dos().Write(f.res1, "more", 4).res1 == 4;
             return f.res1 && dos().Close(f.res1).res1 == DOSTRUE && wrote;
         },
         nullptr},
        {"an empty comment", [&] { return dos().SetComment(0, "x", "").res1 == DOSTRUE; },
         "----rwed 2024-03-05 14:07:09.50\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        nfs().remove("/x");
        add_emulator_file("/x");
        nfs().remove("/x.uaem");
        nfs().add_file("/x.uaem", written);
        ASSERT_TRUE(c.change());
        const std::string line = sidecar("/x");
        if (c.line)
            EXPECT_EQ(line, c.line);
        else
            EXPECT_EQ(line.substr(0, 9), "----rwed ") << line;
        EXPECT_EQ(examined_protection("x"), 0);
    }
}

// A record another writer made keeps its Amiga name and its comment through a Protect; only its
// protection changes.
TEST_F(EmulatorSharing, ARewrittenRecordKeepsWhatItHeld) {
    add_emulator_file("/__uae___a_b");
    const std::string before = record(0x00, "a?b", "__uae___a_b", "theirs");
    nfs().add_file("/_UAEFSDB.___", before);
    start_with();
    ASSERT_EQ(dos().SetProtection(0, "__uae___a_b", FIBF_HOLD).res1, DOSTRUE);
    std::string expected = before;
    expected[4] = char(FIBF_HOLD);
    EXPECT_EQ(nfs().read_file("/_UAEFSDB.___"), expected);
}

// The comment an emulator wrote, whatever its length and its spaces, survives a change that
// leaves it: leading spaces written escaped, as this handler writes them, and all 80 bytes.
TEST_F(EmulatorSharing, ACommentThatIsNotChangedIsWrittenBackWhole) {
    const std::string eighty(80, 'c');
    const struct {
        const char* name;
        std::string written;
        LONG protection;
        std::string after;
    } cases[] = {
        {"lead", "----rwed 2024-03-05 14:07:09.50  lead\n", FIBF_SCRIPT,
         "-s--rwed 2024-03-05 14:07:09.50 %20lead\n"},
        {"long", "----rwed 2024-03-05 14:07:09.50 " + eighty + "\n", FIBF_ARCHIVE,
         "---arwed 2024-03-05 14:07:09.50 " + eighty + "\n"},
    };
    for (const auto& c : cases) {
        add_emulator_file(std::string("/") + c.name);
        nfs().add_file(std::string("/") + c.name + ".uaem", c.written);
    }
    start_with();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(dos().SetProtection(0, c.name, c.protection).res1, DOSTRUE);
        EXPECT_EQ(sidecar(std::string("/") + c.name), c.after);
    }
}

} // namespace
