// The shell's commands on their AmigaDOS templates against a handler on the in-memory server:
// keywords and positions, patterns in names and in PAT, ALL below a directory, the template
// shown and the line read again after "?", return codes, and scripts stopping at their fail
// limit.
#include "support/shell_fixture.h"

#include "core/version.h"
#include "tools/command_table.h"
#include "tools/script.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

namespace {

class Templates : public ShellFixture {
  protected:
    void SetUp() override {
        ShellFixture::SetUp();
        nfs().add_file("/d/a.txt", "A\n");
        nfs().add_file("/d/B.TXT", "B\n");
        nfs().add_file("/d/c.dat", "C\n");
        nfs().add_file("/d/Sub/s.txt", "S\n");
        nfs().add_file("/d/Sub/deep/e.dat", "E\n");
        start_shell();
    }
    std::string host(const std::string& name) const { return (dir() / name).string(); }
    std::string host_contents(const std::string& name) const {
        std::ifstream in(host(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The lines of the output that start with prefix.
    std::vector<std::string> lines_starting(const std::string& output, std::string_view prefix) {
        std::vector<std::string> found;
        std::istringstream in(output);
        for (std::string line; std::getline(in, line);)
            if (line.starts_with(prefix)) found.push_back(line);
        return found;
    }
};

// Each line with its return code, DOS error and exact output.
TEST_F(Templates, KeywordsPositionsAndPatternsAsAmigaDosReadsThem) {
    const std::string version = std::string(corvane::version_text()) + "\n";
    const struct {
        const char* line;
        int rc;
        LONG error;
        std::string output;
    } cases[] = {
        {"Type d/a.txt d/c.dat", 0, 0, "A\nC\n"},
        {"Type FROM=d/c.dat", 0, 0, "C\n"},
        {"Type d/b.txt", 0, 0, "B\n"},
        // Patterns match without regard to case, over the directory part typed.
        {"Type d/#?.TXT", 0, 0, "A\nB\n"},
        {"Type NFS0:d/(c|x).dat", 0, 0, "C\n"},
        {"Type d/[a-b].txt", 0, 0, "A\nB\n"},
        {"Type d/~(#?.txt|Sub)", 0, 0, "C\n"},
        {"Type d/?.dat", 0, 0, "C\n"},
        {"Type d/#?.xyz d/c.dat", RETURN_WARN, 0, "No match for d/#?.xyz\nC\n"},
        {"Type d/(a", RETURN_ERROR, ERROR_BAD_TEMPLATE,
         "Can't match d/(a: bad template\nError 114: bad template\n"},
        {"Type", RETURN_ERROR, ERROR_REQUIRED_ARG_MISSING,
         "Error 116: required argument missing\n"},
        {"Type d/nothere", RETURN_ERROR, ERROR_OBJECT_NOT_FOUND,
         "Can't find d/nothere\nError 205: object not found\n"},
        {"Type d/Sub", RETURN_ERROR, ERROR_OBJECT_WRONG_TYPE,
         "Can't open d/Sub: object is not of required type\n"
         "Error 212: object is not of required type\n"},
        {"Answer one", RETURN_ERROR, ERROR_BAD_NUMBER, "Error 115: bad number\n"},
        {"Answer", RETURN_ERROR, ERROR_REQUIRED_ARG_MISSING,
         "Error 116: required argument missing\n"},
        {"FailAt 0", RETURN_ERROR, ERROR_BAD_NUMBER, "Error 115: bad number\n"},
        {"FailAt", 0, 0, "Fail limit: 10\n"},
        {"Copy d/a.txt", RETURN_ERROR, ERROR_REQUIRED_ARG_MISSING,
         "Error 116: required argument missing\n"},
        {"Copy d/a.txt TO", RETURN_ERROR, ERROR_KEY_NEEDS_ARG,
         "Error 117: value after keyword missing\n"},
        {"Copy d/#?.xyz TO d/Sub", RETURN_WARN, 0, "No match for d/#?.xyz\n"},
        {"Dir d/Sub ALL", 0, 0, "     deep (dir)\n       e.dat\n  s.txt\n"},
        {"Version NFS0:", 0, 0, version},
        {"Version", 0, 0, version},
        {"Version Work:", RETURN_ERROR, ERROR_OBJECT_NOT_FOUND,
         "Can't find Work:\nError 205: object not found\n"},
        {"Info Work:", RETURN_ERROR, ERROR_DEVICE_NOT_MOUNTED,
         "Can't find Work:\nError 218: device (or volume) is not mounted\n"},
    };
    for (const auto& c : cases) {
        const CommandResult result = run(c.line);
        EXPECT_EQ(result.rc, c.rc) << c.line;
        EXPECT_EQ(result.error, c.error) << c.line;
        EXPECT_EQ(take_output(), c.output) << c.line;
    }
    EXPECT_EQ(dos().Die().res1, DOSTRUE) << "every file and lock was given back";
}

TEST_F(Templates, ListFiltersWithPatAndWalksBelowWithAll) {
    ASSERT_EQ(run("List d PAT #?.txt").rc, 0);
    std::string output = take_output();
    EXPECT_EQ(lines_starting(output, "Directory ").size(), 1u) << output;
    EXPECT_EQ(lines_starting(output, "a.txt ").size(), 1u) << output;
    EXPECT_EQ(lines_starting(output, "B.TXT ").size(), 1u) << output;
    EXPECT_TRUE(lines_starting(output, "c.dat").empty()) << output;
    EXPECT_EQ(lines_starting(output, "2 files - ").size(), 1u) << output;

    // ALL goes into every directory below; PAT picks from each; the TOTAL adds them up.
    ASSERT_EQ(run("List P=#?.dat d ALL").rc, 0);
    output = take_output();
    EXPECT_EQ(lines_starting(output, "Directory \"d"),
              (std::vector<std::string>{lines_starting(output, "Directory \"d\" on ").at(0),
                                        lines_starting(output, "Directory \"d/Sub/deep\"").at(0)}))
        << output;
    EXPECT_EQ(lines_starting(output, "TOTAL: "),
              std::vector<std::string>{"TOTAL: 2 files - 2 blocks used"})
        << output;

    // A pattern as the name's last component lists the matching entries of its directory.
    ASSERT_EQ(run("List d/S#?").rc, 0);
    output = take_output();
    EXPECT_EQ(lines_starting(output, "Directory \"d/\" on ").size(), 1u) << output;
    EXPECT_EQ(lines_starting(output, "Sub ").size(), 1u) << output;

    const CommandResult nothing = run("List d PAT #?.xyz ALL");
    EXPECT_EQ(nothing.rc, RETURN_WARN);
    EXPECT_EQ(nothing.error, 0);
    EXPECT_EQ(take_output(), "No match for #?.xyz\n");
    EXPECT_EQ(run("List d PAT=(x").error, ERROR_BAD_TEMPLATE);
    EXPECT_EQ(take_output(), "Can't match (x: bad template\nError 114: bad template\n");
}

TEST_F(Templates, CopyTakesPatternsAndTreesToTheHost) {
    ASSERT_EQ(run("Copy d/#?.txt TO HOST:" + host("") + "/").rc, 0);
    EXPECT_EQ(take_output(), "d/a.txt..copied\nd/B.TXT..copied\n");
    EXPECT_EQ(host_contents("a.txt"), "A\n");
    EXPECT_EQ(host_contents("B.TXT"), "B\n");

    // ALL copies what the directory holds into the target, made where it is missing.
    ASSERT_EQ(run("Copy FROM d/Sub TO HOST:" + host("tree") + " ALL QUIET").rc, 0);
    EXPECT_EQ(take_output(), "");
    EXPECT_EQ(host_contents("tree/s.txt"), "S\n");
    EXPECT_EQ(host_contents("tree/deep/e.dat"), "E\n");

    // Without ALL a directory the pattern matches is passed over.
    ASSERT_EQ(run("Copy d/S#? TO HOST:" + host("none") + "/").rc, 0);
    EXPECT_FALSE(std::filesystem::exists(host("none")));
    take_output();

    // A file where the tree wants a directory names the object it failed on.
    std::ofstream(host("file")) << "x";
    const CommandResult refused = run("Copy d/Sub TO HOST:" + host("file") + " ALL");
    EXPECT_EQ(refused.error, ERROR_OBJECT_EXISTS);
    EXPECT_EQ(take_output(), "Can't create HOST:" + host("file") +
                                 ": object already exists\nError 203: object already exists\n");
    EXPECT_EQ(dos().Die().res1, DOSTRUE) << "every file and lock was given back";
}

TEST_F(Templates, QuestionMarkShowsTheTemplateAndReadsTheLineAgain) {
    // In a script the next line is the argument line; it is shown after the template.
    EXPECT_EQ(script({"Type ?", "d/c.dat", "Help"}), 0);
    const std::string output = take_output();
    EXPECT_TRUE(output.starts_with("FROM/A/M: d/c.dat\nC\n")) << output;
    // Help lists every command with the template it declares.
    EXPECT_NE(output.find("\nCopy     FROM/A,TO/A,ALL/S,QUIET/S\n"), std::string::npos) << output;
    EXPECT_NE(output.find("\nDie\n"), std::string::npos) << output;
    EXPECT_NE(output.find("\nList     DIR/M,P=PAT/K,ALL/S\n"), std::string::npos) << output;
}

TEST_F(Templates, ScriptsStopAtTheFailLimitAndReportWhatDieLeftUnrun) {
    const struct {
        std::vector<std::string> lines;
        int code;
        std::vector<std::string> output_has;
        std::vector<std::string> output_lacks;
    } cases[] = {
        // The default limit of 10 stops at the first error.
        {{"Type nothere", "Version"}, RETURN_ERROR, {"Can't find nothere"}, {"corvane "}},
        // Below the limit the script goes on; the highest code is the script's.
        {{"FailAt 11", "Type nothere", "Type d/#?.xyz", "Version"},
         RETURN_ERROR,
         {"Can't find nothere", "No match for d/#?.xyz", "corvane "},
         {}},
        {{"FailAt 5", "Type d/#?.xyz", "Version"}, RETURN_WARN, {"No match"}, {"corvane "}},
        {{"Quit 7", "Version"}, 7, {}, {"corvane "}},
        {{"Die", "Version", "", "Type x ; comment"},
         RETURN_ERROR,
         {"Not run: Version\nNot run: Type x ; comment\n"},
         {"corvane "}},
        {{"Version", "Die"}, RETURN_OK, {"corvane "}, {"Not run"}},
    };
    for (const auto& c : cases) {
        // Each case on a handler of its own: the script ends the one before.
        if (!session_->handler_running()) {
            session_.reset();
            ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
            session_.emplace(handler(), "NFS0", out_);
        }
        EXPECT_EQ(script(c.lines), c.code) << c.lines.front();
        const std::string output = take_output();
        for (const std::string& has : c.output_has)
            EXPECT_NE(output.find(has), std::string::npos) << c.lines.front() << ": " << output;
        for (const std::string& lacks : c.output_lacks)
            EXPECT_EQ(output.find(lacks), std::string::npos) << c.lines.front() << ": " << output;
        EXPECT_FALSE(session_->handler_running()) << c.lines.front();
    }
}

} // namespace
