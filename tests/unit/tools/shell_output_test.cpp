#include "tools/shell_output.h"

#include <gtest/gtest.h>

#include <sstream>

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

} // namespace
