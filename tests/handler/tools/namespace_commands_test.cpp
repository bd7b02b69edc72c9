// MakeDir, Delete and Rename in the shell against a handler on the in-memory server, and the
// recursive walks of List, Dir, Copy and Delete where links lead back up the tree.
#include "shell_fixture.h"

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

} // namespace
