// MakeDir, Delete and Rename in the shell against a handler on the in-memory server, and the
// recursive walks of List, Dir, Copy and Delete where links lead back up the tree.
#include "support/shell_fixture.h"

#include "net/handle_cache.h"

#include <filesystem>
#include <string>

namespace {

class NamespaceCommands : public ShellFixture {
  protected:
    void SetUp() override {
        ShellFixture::SetUp();
        nfs().add_file("/loop/in/f", "F\n");
        nfs().add_symlink("/loop/in/back", ".."); // back onto loop itself
        nfs().add_symlink("/loop/self", ".");
        start_shell();
    }
    static size_t count(const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }
};

TEST_F(NamespaceCommands, RecursiveWalksNeverEnterADirectoryOnTheirOwnPath) {
    const struct {
        const char* line;
        const char* shown_once; // appears exactly once in the output
    } walks[] = {
        {"List loop ALL", "Directory \"loop/in\""},
        {"Dir loop ALL", "f\n"},
        {"Copy loop TO HOST:", "loop/in/f..copied\n"},
    };
    const std::string copy = (dir() / "copy").string();
    for (const auto& walk : walks) {
        std::string line = walk.line;
        if (line.ends_with(':')) line += copy + " ALL";
        const CommandResult r = run(line);
        const std::string output = take_output();
        EXPECT_EQ(r.rc, RETURN_OK) << walk.line << ":\n" << output;
        EXPECT_EQ(count(output, walk.shown_once), 1u) << walk.line << ":\n" << output;
    }
    // The links stand in the listing as what they lead to, but nothing is copied through them.
    EXPECT_TRUE(std::filesystem::is_regular_file(copy + "/in/f"));
    EXPECT_FALSE(std::filesystem::exists(copy + "/in/back"));
    EXPECT_FALSE(std::filesystem::exists(copy + "/self"));
}

TEST_F(NamespaceCommands, MakeDirAndDeleteTellWhatTheyDidAndWhatTheyCouldNot) {
    nfs().add_file("/t/a", "A");
    nfs().add_file("/t/sub/b", "B");
    nfs().add_file("/p", "P");
    nfs().add_file("/p.uaem", "h---rwe- 2024-03-05 14:07:09.00 kept\n"); // delete-protected
    const struct {
        const char* line;
        int rc;
        const char* output;
    } steps[] = {
        {"MakeDir x y", RETURN_OK, ""},
        {"MakeDir x", RETURN_ERROR,
         "Can't create x: object already exists\nError 203: object already exists\n"},
        {"Delete p", RETURN_ERROR,
         "Can't delete p: object is protected from deletion\n"
         "Error 222: object is protected from deletion\n"},
        {"Delete t", RETURN_ERROR,
         "Can't delete t: directory not empty\n"
         "Error 216: directory not empty\n"},
        {"Delete #?.none", RETURN_WARN, "No match for #?.none\n"},
        // Each name is tried: the missing one is told, the others still go.
        {"Delete x nothere y", RETURN_ERROR,
         "x  Deleted\nCan't find nothere\ny  Deleted\nError 205: object not found\n"},
        {"Delete p FORCE", RETURN_OK, "p  Deleted\n"},
        {"Delete t ALL", RETURN_OK, "t/a  Deleted\nt/sub/b  Deleted\nt/sub  Deleted\nt  Deleted\n"},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(run(step.line).rc, step.rc) << step.line;
        EXPECT_EQ(take_output(), step.output) << step.line;
    }
    EXPECT_EQ(nfs().list("/"), std::vector<std::string>{"loop"});
}

TEST_F(NamespaceCommands, DeleteAllRemovesLinksAsThemselves) {
    nfs().add_file("/target/keep", "K");
    nfs().add_file("/d/f", "F");
    nfs().add_symlink("/d/out", "../target");
    // Inside the link the handler refuses; the link goes, and d with it, loop's links too.
    EXPECT_EQ(run("Delete d loop ALL QUIET").rc, RETURN_ERROR);
    const std::string output = take_output();
    EXPECT_NE(output.find("Can't delete d/out/keep: object is protected from deletion\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(nfs().list("/"), std::vector<std::string>{"target"}) << output;
    EXPECT_EQ(nfs().read_file("/target/keep"), "K");
}

// Delete ALL goes through the lock of each directory it empties. Another client moves the
// directory away halfway and puts a new one with files of the same names under its name, and
// the walk goes on past the time the handle cache trusts the name's handle (a long delete):
// none of the new files is deleted, through the lock or through the name; the directory's own
// delete finds the new one under the name, not empty, and leaves it.
TEST_F(NamespaceCommands, DeleteAllNeverDeletesWhatAnotherClientPutUnderTheName) {
    if (!handle_cache_suite())
        GTEST_SKIP() << "a lock knows its object's handle over the handle cache";
    const std::vector<std::string> names = {"f1", "f2", "f3", "f4", "f5", "f6"};
    for (const std::string& name : names)
        nfs().add_file("/D/" + name, "old");
    nfs().change_before(NfsOp::unlink, 2, [this, &names](FakeTree& tree) {
        ASSERT_EQ(tree.rename("/D", "/E", FakeCaller{}), 0);
        for (const std::string& name : names) {
            uint64_t ino = 0;
            ASSERT_EQ(tree.add("/D/" + name, S_IFREG | 0644, "theirs", ino), 0);
        }
        clock_->advance_us(HandleCachingContext::TRUST_US + 1);
    });
    EXPECT_EQ(run("Delete D ALL QUIET").rc, RETURN_ERROR);
    const std::string output = take_output();
    EXPECT_EQ(nfs().list("/D"), names) << output;
    for (const std::string& name : names)
        EXPECT_EQ(nfs().read_file("/D/" + name), "theirs") << name;
    EXPECT_NE(output.find("Can't delete D: directory not empty"), std::string::npos) << output;
}

TEST_F(NamespaceCommands, RenameMovesIntoADirectoryAndChangesCase) {
    nfs().add_file("/a", "A");
    nfs().add_dir("/box");
    const struct {
        const char* line;
        int rc;
        const char* there; // afterwards
    } steps[] = {
        {"Rename a TO box", RETURN_OK, "/box/a"},
        {"Rename box/a TO box/b", RETURN_OK, "/box/b"},
        {"Rename box TO BOX", RETURN_OK, "/BOX/b"}, // the same directory: its case only
        {"Rename BOX/b TO loop/in/f", RETURN_ERROR, "/BOX/b"},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(run(step.line).rc, step.rc) << step.line << ": " << take_output();
        EXPECT_TRUE(nfs().exists(step.there)) << step.line;
    }
}

// A name that is not found is the one that is missing: the new name's directory, not the
// object that is there.
TEST_F(NamespaceCommands, WhatIsNotFoundIsNamed) {
    nfs().add_file("/f", "F");
    nfs().add_file("/d/a", "A");
    const struct {
        const char* line;
        const char* said;
    } cases[] = {
        {"Rename f TO nodir/f", "Can't find nodir\nError 205: object not found\n"},
        {"Rename nothere TO g", "Can't find nothere\nError 205: object not found\n"},
        {"Copy d/#? TO missing/x", "Can't find missing\nError 205: object not found\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.line).rc, RETURN_ERROR) << c.line;
        EXPECT_EQ(take_output(), c.said) << c.line;
    }
    EXPECT_TRUE(nfs().exists("/f"));
}

} // namespace
