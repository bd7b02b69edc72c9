#include "tools/program_options.h"

#include <gtest/gtest.h>

namespace {

ParsedProgramOptions parse(std::vector<const char*> args) {
    args.insert(args.begin(), "corvane");
    return parse_program_options(static_cast<int>(args.size()), args.data());
}

TEST(ProgramOptions, ShellAndRunWithTheirStartUpString) {
    ParsedProgramOptions shell = parse({"shell", "SERVER=h EXPORT=/e"});
    ASSERT_TRUE(shell.options) << shell.error;
    EXPECT_EQ(shell.options->mode, ProgramMode::shell);
    EXPECT_EQ(shell.options->device_name, "NFS0");
    EXPECT_EQ(shell.options->startup, "SERVER=h EXPORT=/e");
    EXPECT_FALSE(shell.options->commands_given);

    ParsedProgramOptions run = parse(
        {"run", "--device", "NFS1:", "SERVER=h", "EXPORT=/e", "--", "Info", "List \"a b\"", "--"});
    ASSERT_TRUE(run.options) << run.error;
    EXPECT_EQ(run.options->mode, ProgramMode::run);
    EXPECT_EQ(run.options->device_name, "NFS1");
    EXPECT_EQ(run.options->startup, "SERVER=h EXPORT=/e");
    EXPECT_TRUE(run.options->commands_given);
    EXPECT_EQ(run.options->commands, (std::vector<std::string>{"Info", "List \"a b\"", "--"}));

    ParsedProgramOptions empty_list = parse({"run", "--device=Net", "h /e", "--"});
    ASSERT_TRUE(empty_list.options) << empty_list.error;
    EXPECT_EQ(empty_list.options->device_name, "Net");
    EXPECT_TRUE(empty_list.options->commands_given);
    EXPECT_TRUE(empty_list.options->commands.empty());

    ParsedProgramOptions from_stdin = parse({"run", "SERVER=h EXPORT=/e"});
    ASSERT_TRUE(from_stdin.options) << from_stdin.error;
    EXPECT_FALSE(from_stdin.options->commands_given);
    EXPECT_FALSE(from_stdin.options->answer) << "requesters stay open unless asked";

    ParsedProgramOptions answering = parse({"run", "--answer", "0", "h /e", "--answer=1"});
    ASSERT_TRUE(answering.options) << answering.error;
    EXPECT_EQ(answering.options->answer, 1) << "the last one given";
    EXPECT_EQ(answering.options->startup, "h /e");

    // The handler takes a start-up string of up to 255 bytes, the words' blanks counted.
    const std::string longest = "SERVER=h EXPORT=/" + std::string(255 - 17 - 3, 'e');
    ParsedProgramOptions fits = parse({"shell", longest.c_str(), "RO"});
    ASSERT_TRUE(fits.options) << fits.error;
    EXPECT_EQ(fits.options->startup.size(), 255u);

    ParsedProgramOptions help = parse({"--help"});
    ASSERT_TRUE(help.options);
    EXPECT_EQ(help.options->mode, ProgramMode::help);
}

TEST(ProgramOptions, MountTakesTheLastWordAsItsMountPoint) {
    ParsedProgramOptions mount = parse(
        {"mount", "-f", "SERVER=h", "-o", "allow_other", "EXPORT=/e", "-oro,noatime", "/mnt/x"});
    ASSERT_TRUE(mount.options) << mount.error;
    EXPECT_EQ(mount.options->mode, ProgramMode::mount);
    EXPECT_TRUE(mount.options->foreground);
    EXPECT_EQ(mount.options->startup, "SERVER=h EXPORT=/e");
    EXPECT_EQ(mount.options->mountpoint, "/mnt/x");
    EXPECT_EQ(mount.options->fuse_options, (std::vector<std::string>{"allow_other", "ro,noatime"}));

    ParsedProgramOptions background = parse({"mount", "--device=NFS2", "SERVER=h EXPORT=/e", "m"});
    ASSERT_TRUE(background.options) << background.error;
    EXPECT_FALSE(background.options->foreground);
    EXPECT_EQ(background.options->device_name, "NFS2");
    EXPECT_EQ(background.options->mountpoint, "m");

    for (const auto& args : std::vector<std::vector<const char*>>{
             {"mount", "SERVER=h EXPORT=/e", "-o"}, // -o without its options
             {"mount", "-f", "/mnt/x"}}) {          // a mount point but no start-up string
        EXPECT_FALSE(parse(args).options) << args.back();
    }
}

TEST(ProgramOptions, RefusesWhatCannotStartAHandler) {
    const std::string too_long = "SERVER=h EXPORT=/" + std::string(255 - 17 - 3, 'e') + "e";
    const std::vector<std::vector<const char*>> refused = {
        {},
        {"mount", "SERVER=h EXPORT=/e"},
        {"shell"},
        {"run", "--", "Info"},                         // no start-up string
        {"shell", "SERVER=h EXPORT=/e", "--", "Info"}, // commands are for run
        {"shell", "--device"},
        {"shell", "--device", ":", "SERVER=h EXPORT=/e"},
        {"shell", "--device=a:b", "SERVER=h EXPORT=/e"},
        {"shell", "--device=", "SERVER=h EXPORT=/e"},
        {"shell", "--verbose", "SERVER=h EXPORT=/e"},
        {"shell", "--answer", "1", "SERVER=h EXPORT=/e"}, // answers are for run
        {"run", "SERVER=h EXPORT=/e", "--answer"},
        {"run", "--answer", "-1", "SERVER=h EXPORT=/e"},
        {"run", "--answer=one", "SERVER=h EXPORT=/e"},
        {"run", "--answer=", "SERVER=h EXPORT=/e"},
        {"shell", too_long.c_str(), "RO"}, // 256 bytes with the blank
    };
    for (const auto& args : refused) {
        ParsedProgramOptions parsed = parse(args);
        EXPECT_FALSE(parsed.options) << (args.empty() ? "" : args.back());
        EXPECT_FALSE(parsed.error.empty());
    }
}

} // namespace
