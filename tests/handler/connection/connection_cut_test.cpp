// The server dies in the middle of a change: for each kind of work whose completions start
// further calls, the connection is cut while each of its calls in turn is out. The program's
// calls are answered as if nothing had happened (the work is redone on the new connection), the
// server ends as the work leaves it, and the handler goes on answering.
#include "support/handler_fixture.h"

#include "metadata/fsdb_format.h"
#include "metadata/uaem_format.h"

#include <atomic>
#include <functional>
#include <set>
#include <thread>

namespace {

// What a program does, on its own task, through the DOS client; false with a reason when a call
// did not answer as it should.
using Program = std::function<bool(const DosClient&, std::string& why)>;

struct CutCase {
    const char* what;
    std::function<void(FakeNfsServer&)> prepare; // the server's tree before the program runs
    Program program;
    std::function<void(FakeNfsServer&)> check; // the tree after the program, with EXPECTs
};

bool answered_true(PacketResult r, const char* call, std::string& why) {
    if (r.res1 != 0) return true;
    why = std::string(call) + " failed with " + std::to_string(r.res2);
    return false;
}

// Opens, writes, closes: a new file holding text.
bool write_file(const DosClient& dos, const char* name, const std::string& text, LONG mode,
                std::string& why) {
    PacketResult opened = dos.Open(0, name, mode);
    if (!answered_true(opened, "Open", why)) return false;
    auto file = static_cast<BPTR>(opened.res1);
    PacketResult wrote = dos.Write(file, text.data(), LONG(text.size()));
    bool ok = wrote.res1 == LONG(text.size());
    if (!ok)
        why = "Write answered " + std::to_string(wrote.res1) + ", " + std::to_string(wrote.res2);
    PacketResult closed = dos.Close(file);
    return ok && answered_true(closed, "Close", why);
}

// The file as given, whatever was at the path before.
void put_file(FakeNfsServer& s, const std::string& path, const std::string& contents) {
    s.remove(path);
    s.add_file(path, contents);
}

constexpr const char* SIDECAR = "----rw-d 2020-01-02 03:04:05.00 kept\n";

std::vector<CutCase> cut_cases(FakeNfsServer& server) {
    std::vector<CutCase> cases;
    cases.push_back({"delete",
                     [](FakeNfsServer& s) {
                         put_file(s, "/f", "data");
                         put_file(s, "/f.uaem", SIDECAR);
                     },
                     [](const DosClient& dos, std::string& why) {
                         return answered_true(dos.DeleteFile(0, "f"), "DeleteFile", why);
                     },
                     [](FakeNfsServer& s) {
                         EXPECT_FALSE(s.exists("/f"));
                         EXPECT_FALSE(s.exists("/f.uaem")) << "no sidecar without its object";
                     }});
    cases.push_back({"rename",
                     [](FakeNfsServer& s) {
                         s.remove("/g");
                         s.remove("/g.uaem");
                         put_file(s, "/f", "data");
                         put_file(s, "/f.uaem", SIDECAR);
                     },
                     [](const DosClient& dos, std::string& why) {
                         return answered_true(dos.Rename(0, "f", 0, "g"), "Rename", why);
                     },
                     [](FakeNfsServer& s) {
                         EXPECT_FALSE(s.exists("/f"));
                         EXPECT_EQ(s.read_file("/g"), "data");
                         EXPECT_FALSE(s.exists("/f.uaem")) << "no sidecar without its object";
                         EXPECT_EQ(s.read_file("/g.uaem"), SIDECAR) << "the attributes went along";
                     }});
    // Each new name holds an orphan's sidecar, which the new object must never take.
    cases.push_back({"makedir",
                     [](FakeNfsServer& s) {
                         s.remove("/d");
                         put_file(s, "/d.uaem", SIDECAR);
                     },
                     [](const DosClient& dos, std::string& why) {
                         PacketResult made = dos.CreateDir(0, "d");
                         if (!answered_true(made, "CreateDir", why)) return false;
                         return answered_true(dos.UnLock(made.res1), "UnLock", why);
                     },
                     [](FakeNfsServer& s) {
                         ASSERT_TRUE(s.stat("/d").has_value());
                         EXPECT_TRUE(S_ISDIR(s.stat("/d")->nfs_mode));
                         EXPECT_FALSE(s.exists("/d.uaem")) << "the orphan's sidecar stayed";
                     }});
    cases.push_back({"new file",
                     [](FakeNfsServer& s) {
                         s.remove("/n");
                         put_file(s, "/n.uaem", SIDECAR);
                     },
                     [](const DosClient& dos, std::string& why) {
                         return write_file(dos, "n", "new contents", MODE_NEWFILE, why);
                     },
                     [](FakeNfsServer& s) {
                         EXPECT_EQ(s.read_file("/n"), "new contents");
                         EXPECT_FALSE(s.exists("/n.uaem")) << "the orphan's sidecar stayed";
                     }});
    cases.push_back(
        {"comment, protection and date",
         [](FakeNfsServer& s) {
             s.remove("/f.uaem");
             put_file(s, "/f", "data");
         },
         [](const DosClient& dos, std::string& why) {
             DateStamp date{10000, 60, 0};
             return answered_true(dos.SetComment(0, "f", "noted"), "SetComment", why) &&
                    answered_true(dos.SetProtection(0, "f", FIBF_DELETE), "SetProtection", why) &&
                    answered_true(dos.SetFileDate(0, "f", &date), "SetFileDate", why);
         },
         [](FakeNfsServer& s) {
             EXPECT_EQ(s.read_file("/f.uaem"), "----rwe- 2005-05-19 01:00:00.00 noted\n");
         }});
    cases.push_back({"listing",
                     [](FakeNfsServer& s) {
                         if (s.exists("/many")) return;
                         for (int i = 0; i < 300; ++i)
                             s.add_file("/many/entry" + std::to_string(i));
                     },
                     [](const DosClient& dos, std::string& why) {
                         PacketResult lock = dos.Lock(0, "many");
                         if (!answered_true(lock, "Lock", why)) return false;
                         FileInfoBlock fib{};
                         std::set<std::string> seen;
                         bool ok = answered_true(dos.Examine(lock.res1, &fib), "Examine", why);
                         PacketResult next{};
                         while (ok && (next = dos.ExNext(lock.res1, &fib)).res1 != 0)
                             seen.insert(
                                 std::string(fib.fib_FileName + 1, UBYTE(fib.fib_FileName[0])));
                         if (ok && next.res2 != ERROR_NO_MORE_ENTRIES) {
                             why = "ExNext ended with " + std::to_string(next.res2);
                             ok = false;
                         }
                         if (ok && seen.size() != 300) {
                             why = "listed " + std::to_string(seen.size()) + " names of 300";
                             ok = false;
                         }
                         dos.UnLock(lock.res1);
                         return ok;
                     },
                     [](FakeNfsServer&) {}});
    // The connection goes between two reads: the second opens the file again.
    cases.push_back({"reopen", [](FakeNfsServer& s) { put_file(s, "/r", "0123456789"); },
                     [&server](const DosClient& dos, std::string& why) {
                         PacketResult opened = dos.Open(0, "r", MODE_OLDFILE);
                         if (!answered_true(opened, "Open", why)) return false;
                         auto file = static_cast<BPTR>(opened.res1);
                         std::string first(4, '\0'), rest(6, '\0');
                         bool ok = dos.Read(file, first.data(), 4).res1 == 4;
                         server.drop_connection();
                         ok = ok && dos.Read(file, rest.data(), 6).res1 == 6;
                         if (!ok || first + rest != "0123456789") {
                             why = "read \"" + first + rest + "\"";
                             ok = false;
                         }
                         return answered_true(dos.Close(file), "Close", why) && ok;
                     },
                     [](FakeNfsServer&) {}});
    return cases;
}

class ConnectionCut : public HandlerFixture, public ::testing::WithParamInterface<bool> {
  protected:
    // The program runs on a task of its own, as a program would; here while the test looks on.
    struct Run {
        std::atomic<bool> done{false};
        bool ok = false;
        std::string why;
        std::thread thread;
    };
    void launch(Run& run, const Program& program) {
        const DosClient client = dos();
        run.thread = std::thread([&run, &program, client] {
            adopt_current_thread("program");
            run.ok = program(client, run.why);
            run.done = true;
        });
    }
    // Each case with the connection cut at each of its calls in turn, on a handler started with
    // the options.
    void run_cuts(bool hard, const std::string& options, const std::vector<CutCase>& cases);
    // Until the held call is out or the program is done: true for the first.
    bool wait_for_held_or_done(Run& run) {
        for (;;) {
            settle();
            if (nfs().held() > 0) return true;
            if (run.done) return false;
            std::this_thread::yield();
        }
    }
};

// The comment of f as its sidecar and as its database record hold it.
std::pair<std::string, std::string> comments_of_f(FakeNfsServer& s) {
    std::pair<std::string, std::string> held;
    if (auto sidecar = s.read_file("/f.uaem"))
        if (auto meta = uaem_parse(*sidecar)) held.first = std::string(meta_comment(*meta));
    if (auto db = s.read_file("/_UAEFSDB.___")) {
        const auto* bytes = reinterpret_cast<const UBYTE*>(db->data());
        if (auto meta = fsdb_to_meta(FsdbImage(bytes, db->size()), "f"))
            held.second = std::string(meta_comment(*meta));
    }
    return held;
}

// With the database too: a Filenote cut anywhere leaves sidecar and record in step.
std::vector<CutCase> database_cut_cases() {
    return {{"comment with the database",
             [](FakeNfsServer& s) {
                 s.remove("/f.uaem");
                 s.remove("/_UAEFSDB.___");
                 put_file(s, "/f", "data");
             },
             [](const DosClient& dos, std::string& why) {
                 return answered_true(dos.SetComment(0, "f", "first"), "SetComment", why) &&
                        answered_true(dos.SetComment(0, "f", "second"), "SetComment", why);
             },
             [](FakeNfsServer& s) {
                 EXPECT_EQ(comments_of_f(s),
                           std::make_pair(std::string("second"), std::string("second")));
             }}};
}

TEST_P(ConnectionCut, EveryCallOfAChangeCutByTheServerDyingIsRedoneOnTheNewConnection) {
    const bool hard = GetParam();
    run_cuts(hard, "", cut_cases(nfs()));
}

TEST_P(ConnectionCut, AFilenoteCutAnywhereLeavesSidecarAndRecordInStep) {
    run_cuts(GetParam(), " UAEFSDB=YES", database_cut_cases());
}

void ConnectionCut::run_cuts(bool hard, const std::string& options,
                             const std::vector<CutCase>& cases) {
    ASSERT_EQ(start(std::string(STARTUP) + options + (hard ? " HARD=YES" : "")).res1, DOSTRUE);
    PacketResult mounted = dos().Lock(0, "");
    ASSERT_NE(mounted.res1, 0);
    dos().UnLock(mounted.res1);
    for (const CutCase& c : cases) {
        for (int k = 0;; ++k) {
            SCOPED_TRACE(std::string(c.what) + ", the connection cut at call " + std::to_string(k));
            c.prepare(nfs());
            nfs().hold_next(NfsOp::any, k);
            Run run;
            launch(run, c.program);
            const bool cut = wait_for_held_or_done(run);
            // Without HARD a mount that fails fails the packets waiting for it, as it should.
            if (cut && !hard && nfs().calls().back().op == NfsOp::mount)
                nfs().release_held();
            else if (cut)
                nfs().drop_connection();
            // A remount under HARD may wait for the throttle's ticks.
            while (!run.done)
                tick();
            run.thread.join();
            nfs().clear_faults();
            EXPECT_TRUE(run.ok) << run.why;
            c.check(nfs());
            PacketResult root = dos().Lock(0, "");
            ASSERT_NE(root.res1, 0) << "the handler answers afterwards";
            dos().UnLock(root.res1);
            if (!cut || HasFailure()) break;
        }
    }
    for (const std::string& line : log_messages())
        EXPECT_EQ(line.find("ASSERT"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(HardOrNot, ConnectionCut, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Hard" : "Soft"; });

} // namespace
