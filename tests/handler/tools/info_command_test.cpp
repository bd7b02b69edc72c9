// Info in the shell: the volume's size and use as the server reports them, and its state.
#include "support/shell_fixture.h"

namespace {

class InfoCommand : public ShellFixture {
  protected:
    void serve_figures(uint64_t blocks, uint64_t free_blocks) {
        nfs_statvfs_64 figures{};
        figures.f_bsize = figures.f_frsize = 4096;
        figures.f_blocks = blocks;
        figures.f_bfree = figures.f_bavail = free_blocks;
        nfs().set_statvfs(figures);
    }
};

TEST_F(InfoCommand, ShowsTheServersSizeUseAndBlockSize) {
    serve_figures(3 * (uint64_t(1) << 28), uint64_t(1) << 28); // 3 TiB, a third free
    start_shell();
    ASSERT_EQ(run("List").rc, RETURN_OK); // mounts
    take_output();
    ASSERT_EQ(run("Info").rc, RETURN_OK);
    const std::string out = take_output();
    EXPECT_NE(out.find("\nNFS0:      3.0T 1073741824 536870912  66%    0 Read/Write  NFS NFS0\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\nNFS0: 2048 bytes a block\n"), std::string::npos) << out;
}

TEST_F(InfoCommand, AReadOnlyVolumeIsShownReadOnly) {
    serve_figures(1000, 250);
    start_shell("SERVER=127.0.0.1 EXPORT=/export READONLY");
    ASSERT_EQ(run("List").rc, RETURN_OK);
    take_output();
    ASSERT_EQ(run("Info").rc, RETURN_OK);
    const std::string out = take_output();
    EXPECT_NE(out.find("NFS0:      3.9M    6000    2000  75%    0 Read Only   NFS NFS0\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("NFS0: 512 bytes a block\n"), std::string::npos) << out;
}

} // namespace
