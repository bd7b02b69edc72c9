// Opening the socket service lazily, once per handler process, and what a missing library does.
#include "net/socket_library.h"

#include "platform/exec.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

class SocketLibraryTest : public ::testing::Test {
  protected:
    void TearDown() override {
        set_library_available("bsdsocket.library", true);
        close_socket_library();
    }
};

TEST_F(SocketLibraryTest, OpensOnceAndAgainAfterClosing) {
    EXPECT_FALSE(socket_library_open());
    EXPECT_EQ(open_socket_library(), 0);
    EXPECT_TRUE(socket_library_open());
    EXPECT_EQ(open_socket_library(), 0); // already open
    close_socket_library();
    EXPECT_FALSE(socket_library_open());
    close_socket_library(); // nothing to close
    EXPECT_EQ(open_socket_library(), 0);
    EXPECT_TRUE(socket_library_open());
}

TEST_F(SocketLibraryTest, AMissingLibraryFailsUntilItIsBack) {
    set_library_available("bsdsocket.library", false);
    EXPECT_EQ(open_socket_library(), -1);
    EXPECT_FALSE(socket_library_open());
    set_library_available("bsdsocket.library", true);
    EXPECT_EQ(open_socket_library(), 0);
    EXPECT_TRUE(socket_library_open());
}

TEST_F(SocketLibraryTest, EachProcessHasItsOwn) {
    ASSERT_EQ(open_socket_library(), 0);
    bool other_saw_open = true, other_opened = false;
    std::thread other([&] {
        other_saw_open = socket_library_open();
        other_opened = open_socket_library() == 0;
        close_socket_library();
    });
    other.join();
    EXPECT_FALSE(other_saw_open);
    EXPECT_TRUE(other_opened);
    // The other process's close left this one's library open.
    EXPECT_TRUE(socket_library_open());
}

} // namespace
