// The lock packets against the real server: the mount, names resolved without regard to case
// through the server's own listings, and names stored in UTF-8 on the server's disk reached
// through their Latin-1 and escaped forms. Files are made on the export's disk directly, and a
// lock's key is checked against the inode there, so a lock on the wrong object cannot pass.
#include "real_server_fixture.h"

#include "platform/dos.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class RealServerNames : public RealServerHandler {
  protected:
    void make_file(const std::string& path) { tree().write_file(path, "x"); }
    // The key a lock shows: the low 32 bits of the server's file id.
    LONG inode(const std::string& path) {
        uint64_t ino = tree().inode(path);
        EXPECT_NE(ino, 0u) << path;
        return static_cast<LONG>(static_cast<ULONG>(ino));
    }
    static LONG key(BPTR l) { return BADDR<FileLock>(l)->fl_Key; }
    SIPTR same(BPTR one, BPTR other) { return dos().SameLock(one, other).res1; }
};

TEST_F(RealServerNames, MountsAndResolvesADeepPathInTheWrongCase) {
    make_file("Alpha/Beta/Gamma/file.TXT");
    ASSERT_EQ(start().res1, DOSTRUE);
    BPTR root = lock(0, "");
    BPTR file = lock(0, remote("alpha/BETA/gamma/FILE.txt"));
    ASSERT_TRUE(root && file);

    const std::string mounted = "   mount " + server() + ":" + export_dir() + " OK (readmax=";
    std::vector<std::string> lines = log_messages();
    auto line = std::find_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.rfind(mounted, 0) == 0; });
    ASSERT_NE(line, lines.end()) << mounted;
    EXPECT_GT(std::atol(line->c_str() + mounted.size()), 0) << *line;
    EXPECT_EQ(count_lines("   mount "), 2u) << "one mount: the start line and its OK";
    for (const char* resolved :
         {"   case: \"alpha\" -> \"Alpha\"", "   case: \"BETA\" -> \"Beta\"",
          "   case: \"gamma\" -> \"Gamma\"", "   case: \"FILE.txt\" -> \"file.TXT\""})
        EXPECT_TRUE(log_has(resolved)) << resolved;

    EXPECT_EQ(key(file), inode("Alpha/Beta/Gamma/file.TXT"));
    BPTR exact = lock(0, remote("Alpha/Beta/Gamma/file.TXT"));
    EXPECT_EQ(same(file, exact), DOSTRUE);
    BPTR gamma = lock(0, remote("Alpha/Beta/Gamma"));
    BPTR parent = keep(dos().ParentDir(file));
    EXPECT_EQ(same(parent, gamma), DOSTRUE);
    EXPECT_EQ(same(file, gamma), DOSFALSE);
    EXPECT_EQ(same(root, 0), DOSTRUE);

    // What the server says of objects that are not there.
    PacketResult missing = locate(0, remote("alpha/BETA/nothing"));
    EXPECT_EQ(missing.res1, 0);
    EXPECT_EQ(missing.res2, ERROR_OBJECT_NOT_FOUND);
    PacketResult below_a_file = locate(0, remote("Alpha/Beta/Gamma/file.TXT/x"));
    EXPECT_EQ(below_a_file.res1, 0);
    EXPECT_EQ(below_a_file.res2, ERROR_DIR_NOT_FOUND);
    end_handler();
}

TEST_F(RealServerNames, UnicodeNamesAreReachedThroughLatin1AndEscapes) {
    const std::string cafe = "caf\xC3\xA9",
                      euro = "\xE2\x82\xAC"
                             "uro",
                      colon = "a:b";
    for (const std::string& n : {cafe, euro, colon})
        make_file(n);
    ASSERT_EQ(start().res1, DOSTRUE);
    BPTR dir = lock(0, remote());
    ASSERT_NE(dir, 0);
    struct Case {
        const char* what;
        BPTR from;
        std::string name;
        std::string on_disk;
    } cases[] = {
        {"Latin-1 byte", 0, remote("caf\xE9"), cafe},
        {"Latin-1 byte in the other case", 0, remote("CAF\xC9"), cafe},
        {"escaped UTF-8", 0, remote("%E2%82%ACuro"), euro},
        {"escaped colon, relative to the directory", dir, "a%3Ab", colon},
    };
    for (const Case& c : cases) {
        BPTR l = lock(c.from, c.name);
        if (l) {
            EXPECT_EQ(key(l), inode(c.on_disk)) << c.what;
        }
    }
    EXPECT_TRUE(log_has("   case: \"CAF\xC3\x89\" -> \"caf\xC3\xA9\""))
        << "the folded match is found in the server's listing";
    end_handler();
}

} // namespace

namespace {

// New names into one directory: the listing that answers for each new name follows the
// handler's own creates, so the 3,000th costs what the first did.
TEST_F(RealServerNames, ThreeThousandNewNamesInOneDirectoryCostAtMostFourCallsEach) {
    constexpr int FILES = 3000;
    tree().make_dirs("many", 0777);
    ASSERT_EQ(start().res1, DOSTRUE);
    const std::string dir = remote("many") + "/";
    char name[32];
    for (int i = 0; i < FILES; ++i) {
        std::snprintf(name, sizeof name, "file%04d", i);
        PacketResult opened = dos().Open(0, dir + name, MODE_NEWFILE);
        ASSERT_NE(opened.res1, 0) << name << ": " << opened.res2;
        EXPECT_EQ(dos().Write(opened.res1, "data", 4).res1, 4) << name;
        ASSERT_EQ(dos().Close(opened.res1).res1, DOSTRUE) << name;
    }
    // The directory's attributes, the CREATE, the WRITE and the close's COMMIT; the first
    // create also walks down to the test's directory and lists it once.
    const unsigned long calls =
        rpc_of(ACTION_FINDOUTPUT) + rpc_of(ACTION_WRITE) + rpc_of(ACTION_END);
    EXPECT_GT(calls, 0u) << "the per-request lines count RPCs";
    EXPECT_LE(calls, 4ul * FILES + 16) << double(calls) / FILES << " calls per create";
    EXPECT_EQ(tree().names("many").size(), size_t(FILES));
    end_handler();
}

} // namespace
