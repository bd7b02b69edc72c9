// MakeDir, Delete and Rename through the shell against the real server: what is left on the
// export's disk afterwards, sidecars and databases included, a tree deleted beside a link out of
// it, and a file's whole life from its copy to its deletion.
#include "integration/handler/real_server_fixture.h"

#include "tools/command_table.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct ShellStep {
    std::string line;
    int rc = RETURN_OK;
};

class RealServerNamespace : public RealServerHandler {
  protected:
    // A file or directory the handler's identity (65534) may change.
    void make(const std::string& name, const char* contents = nullptr) {
        const fs::path p = local(name);
        fs::create_directories(contents ? p.parent_path() : p);
        if (contents) std::ofstream(p, std::ios::binary) << contents;
        // Directories made on the way belong to the handler too, up to the test's own.
        for (fs::path at = p; at != local() && at.has_relative_path(); at = at.parent_path())
            ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0) << at;
    }
    // Every name below the test's directory, relative to it, sorted.
    std::vector<std::string> disk_tree() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(local()))
            names.push_back(fs::relative(entry.path(), local()).string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Runs the steps from the test's directory, each expected to end with its return code;
    // what they wrote.
    std::string shell(const std::vector<ShellStep>& steps) {
        std::ostringstream out;
        Session session(handler(), DEVICE, out);
        EXPECT_EQ(run_command_line("CD " + remote(), session).rc, RETURN_OK) << out.str();
        for (const ShellStep& step : steps)
            EXPECT_EQ(run_command_line(step.line, session).rc, step.rc) << step.line << ":\n"
                                                                        << out.str();
        session.locks().release_all(session.dos());
        return out.str();
    }
};

TEST_F(RealServerNamespace, DeleteAllOfAThousandFilesWithSidecarsLeavesNothing) {
    for (int d = 0; d < 10; ++d) {
        const std::string dir = "t/sub" + std::to_string(d) + "/";
        for (int f = 0; f < 100; ++f) {
            const std::string file = dir + "f" + std::to_string(f);
            make(file, "data");
            make(file + ".uaem", "----rwed 2024-03-05 14:07:09.00 a comment\n");
        }
        make(dir + "_UAEFSDB.___", "");
    }
    ASSERT_EQ(start("TIMEOUT=5").res1, DOSTRUE);
    const std::string output = shell({{"MakeDir m n"}, {"Delete t ALL QUIET"}, {"MakeDir m", 10}});
    EXPECT_EQ(output, "Can't create m: object already exists\nError 203: object already exists\n");
    end_handler();
    EXPECT_EQ(disk_tree(), (std::vector<std::string>{"m", "n"}));
    EXPECT_TRUE(fs::is_directory(local("m")));
}

TEST_F(RealServerNamespace, RenameCarriesTheSidecarAndChangesTheCaseOnTheDisk) {
    make("a/x", "X");
    make("a/x.uaem", "----rwed 2024-03-05 14:07:09.00 moved along\n");
    make("b");
    ASSERT_EQ(start("TIMEOUT=5").res1, DOSTRUE);
    const std::string output =
        shell({{"Rename a/x TO b"}, {"Rename b/x TO b/X"}, {"List b"}, {"Rename a/none TO b", 10}});
    EXPECT_NE(output.find(": moved along"), std::string::npos) << output;
    end_handler();
    EXPECT_EQ(disk_tree(), (std::vector<std::string>{"a", "b", "b/X", "b/X.uaem"}));
    std::ifstream sidecar(local("b/X.uaem"));
    std::string line;
    std::getline(sidecar, line);
    EXPECT_EQ(line, "----rwed 2024-03-05 14:07:09.00 moved along");
}

TEST_F(RealServerNamespace, DeleteAllThroughALinkLeavesTheLinksTargetUntouched) {
    make("outside/keep", "K");
    make("outside/deeper/kept", "K");
    make("d/f", "F");
    ASSERT_EQ(::symlink("../outside", local("d/out").c_str()), 0);
    ASSERT_EQ(::lchown(local("d/out").c_str(), 65534, 65534), 0);
    ASSERT_EQ(start("TIMEOUT=5").res1, DOSTRUE);
    const std::string output = shell({{"Delete d ALL", 10}});
    end_handler();
    // The refusals inside the link are told; the link itself goes, and d with it.
    EXPECT_NE(output.find("Can't delete d/out/keep: object is protected from deletion"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("\nd/out  Deleted\n"), std::string::npos) << output;
    EXPECT_TRUE(output.ends_with("\nd  Deleted\nError 222: object is protected from deletion\n"))
        << output;
    EXPECT_EQ(disk_tree(), (std::vector<std::string>{"outside", "outside/deeper",
                                                     "outside/deeper/kept", "outside/keep"}));
}

TEST_F(RealServerNamespace, AFilesLifeFromCopyToDeleteLeavesNothingBehind) {
    const fs::path host = local().parent_path() / (local().filename().string() + "-host");
    fs::create_directories(host);
    std::ofstream(host / "file") << "contents\n";
    ASSERT_EQ(start("TIMEOUT=5").res1, DOSTRUE);
    const std::string output = shell({{"MakeDir d"},
                                      {"Copy HOST:" + (host / "file").string() + " TO d/f"},
                                      {"Protect d/f h ADD"},
                                      {"Rename d/f TO d/g"},
                                      {"List d"},
                                      {"Delete d ALL"},
                                      {"List"}});
    end_handler();
    fs::remove_all(host);
    const size_t listed = output.find("\ng ");
    ASSERT_NE(listed, std::string::npos) << output;
    EXPECT_EQ(output.substr(listed + 35, 4), "h---") << "g shows h:\n" << output;
    EXPECT_NE(output.find("d/g  Deleted\nd  Deleted\n"), std::string::npos) << output;
    EXPECT_NE(output.find("is empty"), std::string::npos) << "no d in the last List:\n" << output;
    EXPECT_EQ(disk_tree(), std::vector<std::string>{});
}

} // namespace
