// The handler in a host process that has 300 descriptors open: the library's sockets open
// above the wait's descriptor sets, and the server must be served all the same.
#include "real_server_fixture.h"

#include "platform/bsdsocket.h"
#include "support/held_descriptors.h"

#include <fcntl.h>

#include <fstream>

namespace {

class RealServerManyDescriptors : public RealServerHandler {};

TEST_F(RealServerManyDescriptors, AProcessWithManyFilesOpenIsServed) {
    std::filesystem::create_directories(local("Alpha"));
    std::ofstream(local("Alpha/file")) << "x";
    ASSERT_EQ(start("TIMEOUT=2").res1, DOSTRUE);
    HeldDescriptors held(300);
    int next = fcntl(0, F_DUPFD, 0);
    ASSERT_GE(next, 300) << "every lower number is in use";
    close(next);

    BPTR file = lock(0, remote("alpha/FILE")); // mounts: every socket opens at 300 or above
    EXPECT_NE(file, 0);
    EXPECT_NE(lock(0, remote("Alpha")), 0);
    EXPECT_EQ(count_lines("!! socket "), 0u);
    EXPECT_EQ(count_lines("!! server non raggiungibile"), 0u);
    EXPECT_EQ(count_lines("!! connessione persa"), 0u);
    end_handler();
}

} // namespace
