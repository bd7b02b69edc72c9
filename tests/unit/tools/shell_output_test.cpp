#include "tools/shell_output.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

TEST(ShellOutput, LinesOfTwoWritersReachTheSinkWholeAndMarked) {
    std::ostringstream sink;
    ShellOutput output(sink);
    {
        LineStream shell(output, "", true);
        LineStream second(output, "[CLI 2] ", false);
        LineStream third(output, "[CLI 3] ", false);
        // Pieces of three lines, written in turn as three tasks would.
        second << "12:00:01 ";
        third << "Can't find ";
        shell << "NFS0:> ";
        shell.flush(); // a prompt shows although its line goes on
        second << "d changed\n13:00:00 d";
        third << "x\n";
        shell << "List\n";
        second.flush(); // a background line waits for its end, a flush or not
        EXPECT_EQ(sink.str(), "NFS0:> [CLI 2] 12:00:01 d changed\n"
                              "[CLI 3] Can't find x\n"
                              "List\n");
        sink.str("");
        second << " changed\n"
               << "half";
        EXPECT_EQ(sink.str(), "[CLI 2] 13:00:00 d changed\n");
        sink.str("");
    }
    // What a background command left unfinished still comes, as a line of its own.
    EXPECT_EQ(sink.str(), "[CLI 2] half\n");
}

TEST(ShellOutput, AForegroundLineContinuedAfterAFlushIsNotMarkedAgain) {
    std::ostringstream sink;
    ShellOutput output(sink);
    LineStream marked(output, "> ", true);
    marked << "Copying";
    marked.flush();
    marked << "... done\nnext";
    marked.flush();
    EXPECT_EQ(sink.str(), "> Copying... done\n> next");
}

TEST(ShellOutput, BackgroundLinesWaitWhileTheShellHoldsThem) {
    std::ostringstream sink;
    ShellOutput output(sink);
    LineStream shell(output, "", true);
    LineStream background(output, "[CLI 2] ", false);
    Task* const me = FindTask(nullptr);
    const LONG bit = AllocSignal(-1);
    ASSERT_GE(bit, 0);
    const ULONG signal = 1UL << bit;
    SetSignal(0, signal);

    output.hold_background(me, signal);
    background << "one\n";
    shell << "NFS0:> ";
    shell.flush();
    // The prompt shows; the background line waits, and the shell was told of it.
    EXPECT_EQ(sink.str(), "NFS0:> ");
    EXPECT_EQ(SetSignal(0, signal) & signal, signal);
    EXPECT_EQ(output.take_held(), std::vector<std::string>{"[CLI 2] one\n"});
    background << "two\n";
    // Let go, the lines still kept come first, and later ones at once.
    output.hold_background(nullptr, 0);
    background << "three\n";
    EXPECT_EQ(sink.str(), "NFS0:> [CLI 2] two\n[CLI 2] three\n");
    SetSignal(0, signal);
    FreeSignal(bit);
}

} // namespace
