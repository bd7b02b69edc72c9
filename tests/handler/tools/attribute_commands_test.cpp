// Protect, Filenote, SetDate and MakeLink in the shell against a handler on the in-memory
// server: what they store beside the files, and what List shows at once.
#include "support/shell_fixture.h"

namespace {

class AttributeCommands : public ShellFixture {
  protected:
    void SetUp() override {
        ShellFixture::SetUp();
        nfs().add_file("/a.txt", "A\n", 0644);
        nfs().add_file("/b.txt", "B\n", 0644);
        nfs().set_mtime("/a.txt", 1709647629); // 2024-03-05 14:07:09 UTC
        nfs().set_mtime("/b.txt", 1709647629);
        start_shell(std::string(STARTUP) + " TZ=UTC0");
    }
};

TEST_F(AttributeCommands, EachCommandStoresWhatItSays) {
    const struct {
        const char* line;
        const char* sidecar; // of a.txt afterwards; nullptr: none
    } steps[] = {
        // A file of mode 0644 starts as ----rw-d: the owner may not execute it.
        {"Protect a.txt h ADD", "h---rw-d 2024-03-05 14:07:09.00\n"},
        {"Protect a.txt w SUB", "h---r--d 2024-03-05 14:07:09.00\n"},
        {"Filenote a.txt \"kept here\"", "h---r--d 2024-03-05 14:07:09.00 kept here\n"},
        {"SetDate a.txt 01-Jan-90 12:00:00", "h---r--d 1990-01-01 12:00:00.00 kept here\n"},
        {"Protect a.txt +w", "h---rw-d 1990-01-01 12:00:00.00 kept here\n"},
        {"Protect a.txt rwed", "----rwed 1990-01-01 12:00:00.00 kept here\n"},
        {"Filenote a.txt", nullptr}, // nothing left that the mode cannot hold
    };
    for (const auto& step : steps) {
        CommandResult r = run(step.line);
        EXPECT_EQ(r.rc, RETURN_OK) << step.line << ": " << take_output();
        std::optional<std::string> sidecar = nfs().read_file("/a.txt.uaem");
        if (step.sidecar)
            EXPECT_EQ(sidecar, std::string(step.sidecar)) << step.line;
        else
            EXPECT_FALSE(sidecar) << step.line;
    }
    EXPECT_EQ(nfs().stat("/a.txt")->nfs_mode & 0777, 0744u) << "rwed: the owner may execute";
    EXPECT_EQ(int64_t(nfs().stat("/a.txt")->nfs_mtime), 631195200) << "1990-01-01 12:00:00";
}

TEST_F(AttributeCommands, ListShowsTheChangesAtOnce) {
    ASSERT_EQ(run("List").rc, RETURN_OK);
    take_output();
    ASSERT_EQ(run("Protect #?.txt hr").rc, RETURN_OK) << take_output();
    ASSERT_EQ(run("Filenote b.txt \"the second\"").rc, RETURN_OK);
    ASSERT_EQ(run("List").rc, RETURN_OK);
    const std::string listing = take_output();
    EXPECT_NE(listing.find("a.txt                           2 h---r--- 05-Mar-24 14:07:09"),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find(": the second"), std::string::npos) << listing;
}

TEST_F(AttributeCommands, LinksAndRefusals) {
    EXPECT_EQ(run("MakeLink l TO a.txt SOFT").rc, RETURN_OK) << take_output();
    EXPECT_EQ(nfs().read_link("/l"), "a.txt");
    EXPECT_EQ(run("MakeLink h TO a.txt").rc, RETURN_OK) << take_output();
    EXPECT_EQ(nfs().stat("/h")->nfs_ino, nfs().stat("/a.txt")->nfs_ino);
    take_output();

    const struct {
        const char* line;
        int rc;
        const char* output;
    } refusals[] = {
        {"Protect a.txt xyz", RETURN_ERROR, "Protect: invalid flags xyz\n"},
        {"Protect missing h", RETURN_ERROR, "Can't find missing\nError 205: object not found\n"},
        {"Protect #?.dat h", RETURN_WARN, "No match for #?.dat\n"},
        {"SetDate a.txt 31-Feb-90", RETURN_ERROR, "SetDate: invalid date or time\n"},
        {"MakeLink x TO Work:file SOFT", RETURN_ERROR,
         "Can't make the link x: packet request type unknown\n"
         "Error 209: packet request type unknown\n"},
    };
    for (const auto& k : refusals) {
        EXPECT_EQ(run(k.line).rc, k.rc) << k.line;
        EXPECT_EQ(take_output(), k.output) << k.line;
    }
}

} // namespace

namespace {

class AttributeCommandsWithoutMetadata : public ShellFixture {
  protected:
    void SetUp() override {
        ShellFixture::SetUp();
        nfs().add_file("/a.txt", "A\n", 0644);
        start_shell(std::string(STARTUP) + " UAEMETA=NO");
    }
};

// Without metadata files a comment cannot be kept: Filenote says so rather than report it kept.
TEST_F(AttributeCommandsWithoutMetadata, FilenoteSaysThatCommentsNeedMetadata) {
    const CommandResult r = run("Filenote a.txt kept");
    EXPECT_EQ(r.rc, RETURN_ERROR);
    const std::string output = take_output();
    EXPECT_NE(output.find("Filenote: comments need UAEMETA"), std::string::npos) << output;
    EXPECT_EQ(run("Filenote a.txt").rc, RETURN_OK) << take_output();
}

} // namespace
