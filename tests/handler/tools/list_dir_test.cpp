// List and Dir against a real handler on the in-memory server: the attributes the sidecars and
// the database give, hidden metadata files, a file named instead of a directory, and names that
// lead nowhere.
#include "support/shell_fixture.h"

#include "tools/command_table.h"

#include <optional>
#include <sstream>

namespace {

class ListDir : public ShellFixture {
  protected:
    void SetUp() override {
        ShellFixture::SetUp();
        nfs().add_file("/d/ReadMe", "0123456789");
        nfs().add_file("/d/ReadMe.uaem", "-s--rwed 2024-03-05 14:07:09.50 read%20me first\n");
        nfs().add_file("/d/tool", "12345");
        nfs().add_dir("/d/Sub");
        std::string image(600, '\0');
        image[0] = 1;
        image[4] = 0x0F; // protection: rwed all denied
        image.replace(262, 4, "tool");
        nfs().add_file("/d/_UAEFSDB.___", image);
        nfs().set_mtime("/d/tool", 1709647629); // 2024-03-05 14:07:09 UTC
        nfs().set_mtime("/d/Sub", 1709647629);
        nfs().add_dir("/empty");
        start_shell();
    }
    std::vector<std::string> run(std::string_view line, LONG expected_error = 0) {
        EXPECT_EQ(run_command_line(line, *session_).error, expected_error) << line;
        std::vector<std::string> lines;
        std::istringstream in(std::exchange(out_, {}).str());
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }
};

TEST_F(ListDir, ListShowsAttributesCommentsAndASummary) {
    std::vector<std::string> lines = run("List d");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].rfind("Directory \"d\" on ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "ReadMe                         10 -s--rwed 05-Mar-24 14:07:09");
    EXPECT_EQ(lines[2], ": read me first");
    EXPECT_EQ(lines[3], "tool                            5 -------- 05-Mar-24 14:07:09")
        << "the database's protection";
    EXPECT_EQ(lines[4], "Sub                           Dir ----rwed 05-Mar-24 14:07:09");
    // A directory counts the blocks of its server size, as the handler reports them.
    EXPECT_EQ(lines[5], "2 files - 1 directory - " +
                            std::to_string(2 + (nfs().stat("/d/Sub")->nfs_size + 511) / 512) +
                            " blocks used");
}

TEST_F(ListDir, ListOfAFileShowsItsOwnLine) {
    EXPECT_EQ(run("CD d"), std::vector<std::string>{});
    EXPECT_EQ(
        run("List ReadMe"),
        (std::vector<std::string>{"ReadMe                         10 -s--rwed 05-Mar-24 14:07:09",
                                  ": read me first", "1 file - 1 block used"}));
}

TEST_F(ListDir, DirShowsTheNamesSorted) {
    EXPECT_EQ(run("Dir d"), (std::vector<std::string>{
                                "     Sub (dir)",
                                "  ReadMe" + std::string(27, ' ') + "tool",
                            }));
    EXPECT_EQ(run("Dir empty"), std::vector<std::string>{});
    EXPECT_EQ(run("Dir d/tool", ERROR_OBJECT_WRONG_TYPE).back(),
              "Error 212: object is not of required type");
}

TEST_F(ListDir, EmptyDirectoriesAndMissingNames) {
    EXPECT_EQ(run("List empty"), std::vector<std::string>{"Directory \"empty\" is empty"});
    std::vector<std::string> lines = run("List nothere", ERROR_OBJECT_NOT_FOUND);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Can't find nothere");
    EXPECT_EQ(run("List d PAT", ERROR_KEY_NEEDS_ARG),
              std::vector<std::string>{"Error 117: value after keyword missing"});
}

} // namespace
