// The cases of the NFS contract (contract/nfs_contract.h): what each refused call answers, the
// rename rules, how calls end when the context is destroyed or the connection goes, the calls
// that answer inside their start, the calls by handle, and a listing that gives every entry.
#include "contract/nfs_contract.h"

#include "net/nfs_handles.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

namespace {

using Start = std::function<int(NfsContext&, ContractReply*)>;

// Statuses as the seam gives them: minus the errno value in BSD numbering.
constexpr int PERM = -1, NOENT = -2, INTR = -4, FAULT = -14, EXIST = -17, NOTDIR = -20, ISDIR = -21,
              INVAL = -22, ACCES = -13, NAMETOOLONG = -63, NOTEMPTY = -66, STALE = -70;

TEST_P(NfsContract, RefusedCallsGetTheServersStatuses) {
    server().add_dir("/d");
    server().add_file("/d/x");
    server().add_file("/f", "F");
    server().add_file("/theirs", "T", 0444);
    server().set_owner("/theirs", 1000, 1000);
    NfsContext& c = context();
    ASSERT_FALSE(HasFatalFailure());
    const std::string d = at("/d"), f = at("/f"), theirs = at("/theirs");
    const std::string long_name = at("/" + std::string(300, 'n'));
    struct Case {
        const char* what;
        Start start;
        int status;
    } cases[] = {
        {"mkdir of an existing directory",
         [&](NfsContext& c, ContractReply* r) {
             return c.mkdir2_async(d.c_str(), 0755, on_reply, r);
         },
         EXIST},
        {"rmdir of a directory that is not empty",
         [&](NfsContext& c, ContractReply* r) { return c.rmdir_async(d.c_str(), on_reply, r); },
         NOTEMPTY},
        {"rmdir of a file",
         [&](NfsContext& c, ContractReply* r) { return c.rmdir_async(f.c_str(), on_reply, r); },
         NOTDIR},
        {"stat of a name in another case",
         [&](NfsContext& c, ContractReply* r) {
             return c.stat64_async(at("/F").c_str(), on_reply, r);
         },
         NOENT},
        {"stat of a name that is too long",
         [&](NfsContext& c, ContractReply* r) {
             return c.stat64_async(long_name.c_str(), on_reply, r);
         },
         NAMETOOLONG},
        {"stat below a file",
         [&](NfsContext& c, ContractReply* r) {
             return c.stat64_async(at("/f/x").c_str(), on_reply, r);
         },
         NOTDIR},
        {"exclusive create of an existing file",
         [&](NfsContext& c, ContractReply* r) {
             return c.open2_async(f.c_str(), O_CREAT | O_EXCL | O_RDWR, 0644, on_reply, r);
         },
         EXIST},
        {"open for writing of another user's read-only file",
         [&](NfsContext& c, ContractReply* r) {
             return c.open2_async(theirs.c_str(), O_WRONLY, 0, on_reply, r);
         },
         ACCES},
        {"chmod of another user's file",
         [&](NfsContext& c, ContractReply* r) {
             return c.chmod_async(theirs.c_str(), 0666, on_reply, r);
         },
         PERM},
        {"hard link to a directory (NFS3ERR_BADTYPE)",
         [&](NfsContext& c, ContractReply* r) {
             return c.link_async(d.c_str(), at("/d2").c_str(), on_reply, r);
         },
         INVAL},
        {"unlink of a directory",
         [&](NfsContext& c, ContractReply* r) { return c.unlink_async(d.c_str(), on_reply, r); },
         ISDIR},
        {"truncating open of a directory (NFS3ERR_BADTYPE)",
         [&](NfsContext& c, ContractReply* r) {
             return c.open2_async(d.c_str(), O_RDWR | O_TRUNC, 0, on_reply, r);
         },
         INVAL},
        {"symbolic link onto an existing name",
         [&](NfsContext& c, ContractReply* r) {
             return c.symlink_async("x", f.c_str(), on_reply, r);
         },
         EXIST},
        {"unlink of a missing name",
         [&](NfsContext& c, ContractReply* r) {
             return c.unlink_async(at("/none").c_str(), on_reply, r);
         },
         NOENT},
    };
    for (const Case& k : cases) {
        ContractReply r = run(c, [&](ContractReply* reply) { return k.start(c, reply); });
        EXPECT_EQ(r.status, k.status) << k.what << ": " << r.text;
        EXPECT_FALSE(r.text.empty()) << k.what << ": a refusal has a text";
    }
    EXPECT_EQ(server().names("/"), (std::vector<std::string>{"d", "f", "theirs"}));
}

TEST_P(NfsContract, RenameFollowsUnixRules) {
    struct Case {
        const char* from;
        const char* to;
        int status;
        std::vector<std::string> after; // the case directory's names, sorted
    } cases[] = {
        {"f", "g", 0, {"d", "e", "g", "h"}},          // replaces the file g
        {"f", "h", 0, {"d", "e", "f", "g", "h"}},     // two names of one inode: nothing
        {"f", "F", 0, {"F", "d", "e", "g", "h"}},     // names differ in case
        {"f", "e", ISDIR, {"d", "e", "f", "g", "h"}}, // a file onto a directory
        {"d", "e", 0, {"e", "f", "g", "h"}},          // replaces the empty directory
        {"e", "d", NOTEMPTY, {"d", "e", "f", "g", "h"}},
        {"d", "f", NOTDIR, {"d", "e", "f", "g", "h"}},
        {"d", "d/x/in", INVAL, {"d", "e", "f", "g", "h"}},
        {"none", "g", NOENT, {"d", "e", "f", "g", "h"}},
        {"f", "none/f", NOENT, {"d", "e", "f", "g", "h"}},
    };
    NfsContext& c = context();
    ASSERT_FALSE(HasFatalFailure());
    int n = 0;
    for (const Case& k : cases) {
        const std::string dir = "/case" + std::to_string(n++);
        SCOPED_TRACE(std::string(k.from) + " -> " + k.to);
        server().add_dir(dir, 0777);
        server().add_file(dir + "/f", "F");
        server().add_file(dir + "/g", "G");
        server().add_dir(dir + "/d");
        server().add_dir(dir + "/d/x");
        server().add_dir(dir + "/e");
        server().add_hardlink(dir + "/f", dir + "/h");
        const std::string from = at(dir + "/" + k.from), to = at(dir + "/" + k.to);
        ContractReply r = run([&](ContractReply* reply) {
            return c.rename_async(from.c_str(), to.c_str(), on_reply, reply);
        });
        EXPECT_EQ(r.status, k.status) << r.text;
        EXPECT_EQ(server().names(dir), k.after);
    }
}

// The destruction of a context calls every outstanding call back, inside, with -4 and the
// library's text; a call never serviced is outstanding too.
TEST_P(NfsContract, DestructionCompletesEveryOutstandingCallWithMinus4) {
    server().add_file("/f", std::string(5000, 'f'));
    std::unique_ptr<NfsContext> c = server().mount();
    ASSERT_TRUE(c);
    ContractReply opened;
    ASSERT_EQ(c->open2_async(at("/f").c_str(), O_RDONLY, 0, on_reply, &opened), 0);
    ASSERT_TRUE(server().serve(*c, [&] { return opened.calls > 0; }));
    ASSERT_EQ(opened.status, 0) << opened.text;
    ContractReply stats[3], read;
    for (ContractReply& s : stats)
        ASSERT_EQ(c->stat64_async(at("/f").c_str(), on_reply, &s), 0);
    char buffer[100];
    ASSERT_EQ(c->pread_async(static_cast<NfsFile*>(opened.result), buffer, sizeof buffer, 0,
                             on_reply, &read),
              0);
    c.reset();
    for (const ContractReply* r : {&stats[0], &stats[1], &stats[2], &read}) {
        EXPECT_EQ(r->calls, 1);
        EXPECT_EQ(r->status, INTR) << r->text;
        EXPECT_EQ(r->text, "Command was cancelled");
    }
}

// When the connection goes, every waiting call fails with -14 from inside the service call
// that finds it gone, and that call and every later one fails.
TEST_P(NfsContract, ALostConnectionFailsEveryWaitingCallInsideService) {
    server().add_dir("/d");
    server().add_file("/f", "contents");
    NfsContext& c = context();
    ASSERT_FALSE(HasFatalFailure());
    static bool in_service = false;
    struct Seen {
        ContractReply reply;
        bool inside = false;
    };
    auto seen = [](int status, NfsContext* context, void* data, void* private_data) {
        auto* s = static_cast<Seen*>(private_data);
        s->inside = in_service;
        on_reply(status, context, data, &s->reply);
    };
    Seen stat_file, stat_below, listing;
    ASSERT_EQ(c.stat64_async(at("/f").c_str(), seen, &stat_file), 0);
    ASSERT_EQ(c.stat64_async(at("/d/none").c_str(), seen, &stat_below), 0);
    ASSERT_EQ(c.opendir_async(at("/d").c_str(), seen, &listing), 0);
    server().cut_connection(c);
    int result = 0;
    in_service = true;
    bool served = server().serve(
        c, [&] { return stat_file.reply.calls && stat_below.reply.calls && listing.reply.calls; });
    in_service = false;
    EXPECT_TRUE(served);
    for (Seen* s : {&stat_file, &stat_below, &listing}) {
        EXPECT_EQ(s->reply.calls, 1);
        EXPECT_EQ(s->reply.status, FAULT) << s->reply.text;
        EXPECT_EQ(s->reply.text, "RPC ERROR: Failed to reconnect async");
        EXPECT_TRUE(s->inside) << "called back inside service()";
    }
    result = c.service(NFS_POLLIN_EVENT);
    EXPECT_EQ(result, -1) << "the connection stays failed";
}

// A call started from the callback of a lost connection's call is not started (the library
// would assert and stop the process); the other waiting calls still fail as they do.
TEST_P(NfsContract, ACallStartedWhileALostConnectionsCallsAreFailedIsNotStarted) {
    server().add_file("/f", "contents");
    NfsContext& c = context();
    ASSERT_FALSE(HasFatalFailure());
    struct Again {
        ContractReply first, next;
        std::string path;
        int started = 0;
    } again;
    again.path = at("/f");
    auto start_again = [](int status, NfsContext* context, void* data, void* private_data) {
        auto* a = static_cast<Again*>(private_data);
        on_reply(status, context, data, &a->first);
        a->started = context->stat64_async(a->path.c_str(), on_reply, &a->next);
    };
    ContractReply other;
    ASSERT_EQ(c.stat64_async(at("/f").c_str(), start_again, &again), 0);
    ASSERT_EQ(c.stat64_async(at("/f").c_str(), on_reply, &other), 0);
    server().cut_connection(c);
    EXPECT_TRUE(server().serve(c, [&] { return again.first.calls && other.calls; }));
    EXPECT_EQ(again.first.status, FAULT);
    EXPECT_NE(again.started, 0) << "not started";
    EXPECT_EQ(again.next.calls, 0) << "and never called back";
    EXPECT_EQ(other.status, FAULT);
}

// A handle that was never written is closed by the client alone, its callback inside the call;
// a written one commits first and answers later.
TEST_P(NfsContract, SomeCallbacksRunInsideTheStartingCall) {
    server().add_file("/f", "contents", 0666);
    NfsContext& c = context();
    ASSERT_FALSE(HasFatalFailure());
    auto open = [&](int flags) {
        ContractReply r = run([&](ContractReply* reply) {
            return c.open2_async(at("/f").c_str(), flags, 0, on_reply, reply);
        });
        EXPECT_EQ(r.status, 0) << r.text;
        return static_cast<NfsFile*>(r.result);
    };
    NfsFile* clean = open(O_RDONLY);
    NfsFile* dirty = open(O_RDWR);
    ASSERT_TRUE(clean && dirty);
    ContractReply wrote =
        run([&](ContractReply* r) { return c.pwrite_async(dirty, "x", 1, 0, on_reply, r); });
    EXPECT_EQ(wrote.status, 1);
    ContractReply clean_closed, dirty_closed;
    ASSERT_EQ(c.close_async(clean, on_reply, &clean_closed), 0);
    EXPECT_EQ(clean_closed.calls, 1) << "answered inside the call";
    EXPECT_EQ(clean_closed.status, 0);
    ASSERT_EQ(c.close_async(dirty, on_reply, &dirty_closed), 0);
    EXPECT_EQ(dirty_closed.calls, 0) << "a written handle commits first";
    EXPECT_TRUE(server().serve(c, [&] { return dirty_closed.calls > 0; }));
    EXPECT_EQ(dirty_closed.status, 0) << dirty_closed.text;
}

// The server judges a call by the identity it takes the caller for, and gives it the files the
// caller makes: root may change another user's file, and a user its own, unless squashed.
TEST_P(NfsContract, TheServerJudgesByTheIdentityItTakesTheCallerFor) {
    constexpr uint32_t USER = 1000;
    server().add_file("/theirs", "T", 0644);
    server().set_owner("/theirs", USER, USER);
    for (uint32_t uid : {0u, USER}) {
        SCOPED_TRACE("uid " + std::to_string(uid));
        std::unique_ptr<NfsContext> c = server().mount(int(uid), int(uid));
        ASSERT_TRUE(c);
        const uint32_t seen = server().seen_uid(uid);
        ContractReply changed = run(*c, [&](ContractReply* r) {
            return c->chmod_async(at("/theirs").c_str(), 0640, on_reply, r);
        });
        EXPECT_EQ(changed.status, seen == 0 || seen == USER ? 0 : PERM) << changed.text;
        const std::string made = at("/made" + std::to_string(uid));
        ContractReply created = run(*c, [&](ContractReply* r) {
            return c->open2_async(made.c_str(), O_CREAT | O_EXCL | O_RDWR, 0644, on_reply, r);
        });
        ASSERT_EQ(created.status, 0) << created.text;
        ContractReply closed = run(*c, [&](ContractReply* r) {
            return c->close_async(static_cast<NfsFile*>(created.result), on_reply, r);
        });
        EXPECT_EQ(closed.status, 0) << closed.text;
        ContractReply st =
            run(*c, [&](ContractReply* r) { return c->stat64_async(made.c_str(), on_stat, r); });
        EXPECT_EQ(st.st.nfs_uid, uint64_t(seen));
    }
}

// An open for reading is judged by the identity the server takes the caller for, at the open:
// root's 0600 file opens for root, and is refused where the export squashes root, before any
// READ (the mode's owner bits name root, which the squashed caller no longer is).
TEST_P(NfsContract, AnOpenForReadingIsRefusedAtTheOpenWhereTheServerRefusesTheRead) {
    server().add_file("/secret", "S", 0600);
    server().set_owner("/secret", 0, 0);
    std::unique_ptr<NfsContext> c = server().mount(0, 0);
    ASSERT_TRUE(c);
    const bool readable = server().seen_uid(0) == 0;
    const std::string path = at("/secret");
    // Looked up first, as the handler does, so that a cache knows the attributes.
    ContractReply looked_up =
        run(*c, [&](ContractReply* r) { return c->stat64_async(path.c_str(), on_stat, r); });
    ASSERT_EQ(looked_up.status, 0) << looked_up.text;
    ContractReply opened = run(*c, [&](ContractReply* r) {
        return c->open2_async(path.c_str(), O_RDONLY, 0, on_reply, r);
    });
    EXPECT_EQ(opened.status, readable ? 0 : ACCES) << opened.text;
    if (opened.status == 0) {
        run(*c, [&](ContractReply* r) {
            return c->close_async(static_cast<NfsFile*>(opened.result), on_reply, r);
        });
    }
}

// A READ or WRITE the server refuses on a file the library opened (here: another user's file
// whose mode was taken away after the open) comes back as -14 (EFAULT), the code of a lost
// connection, with the raw result record for its text. A READ by handle, which the handle
// cache makes of a file it opened by handle, carries the server's status.
TEST_P(NfsContract, AReadOrWriteTheServerRefusesOnAnOpenFileIsMinus14) {
    server().add_file("/f", "contents", 0666);
    server().set_owner("/f", 1000, 1000);
    NfsContext& c = context();
    ASSERT_FALSE(HasFatalFailure());
    // Under the handle cache a file just looked up is opened, and read, by its handle.
    const bool by_handle = dynamic_cast<NfsHandleCalls*>(&c) == nullptr;
    ContractReply looked_up =
        run([&](ContractReply* r) { return c.stat64_async(at("/f").c_str(), on_stat, r); });
    ASSERT_EQ(looked_up.status, 0) << looked_up.text;
    ContractReply opened = run(
        [&](ContractReply* r) { return c.open2_async(at("/f").c_str(), O_RDWR, 0, on_reply, r); });
    ASSERT_EQ(opened.status, 0) << opened.text;
    auto* file = static_cast<NfsFile*>(opened.result);
    server().set_mode("/f", 0);
    char buffer[8];
    ContractReply read = run([&](ContractReply* r) {
        return c.pread_async(file, buffer, sizeof buffer, 0, on_reply, r);
    });
    EXPECT_EQ(read.status, by_handle ? ACCES : FAULT);
    ContractReply wrote =
        run([&](ContractReply* r) { return c.pwrite_async(file, "x", 1, 0, on_reply, r); });
    // Under the handle cache the first write opens the file by path beneath, which is refused.
    EXPECT_EQ(wrote.status, by_handle ? ACCES : FAULT);
    ContractReply closed = run([&](ContractReply* r) { return c.close_async(file, on_reply, r); });
    EXPECT_LE(closed.status, 0);
}

// What a call by handle answered, copied out of its record.
struct HandleReply {
    ContractReply reply;
    std::string fh;
    nfs_stat_64 attrs{};
    uint32_t granted = 0;
    std::vector<NfsHandleEntry> entries;
};

void on_root(int status, NfsContext* c, void* data, void* private_data) {
    auto* h = static_cast<HandleReply*>(private_data);
    NfsContract::on_reply(status, c, data, &h->reply);
    if (status >= 0) h->fh = *static_cast<std::string*>(data);
}
void on_lookup(int status, NfsContext* c, void* data, void* private_data) {
    auto* h = static_cast<HandleReply*>(private_data);
    NfsContract::on_reply(status, c, data, &h->reply);
    if (status < 0) return;
    auto& found = *static_cast<NfsLookupResult*>(data);
    h->fh = found.fh;
    h->attrs = found.attrs;
}
void on_access(int status, NfsContext* c, void* data, void* private_data) {
    auto* h = static_cast<HandleReply*>(private_data);
    NfsContract::on_reply(status, c, data, &h->reply);
    if (status < 0) return;
    auto& access = *static_cast<NfsAccessResult*>(data);
    h->granted = access.granted;
    h->attrs = access.attrs;
}
void on_listing(int status, NfsContext* c, void* data, void* private_data) {
    auto* h = static_cast<HandleReply*>(private_data);
    NfsContract::on_reply(status, c, data, &h->reply);
    if (status >= 0) h->entries = std::move(static_cast<NfsHandleListing*>(data)->entries);
}

// The handle of the directory at path (the server's own, from the root's), a component at a
// time; empty, with the failure recorded, when a look-up fails.
std::string walk_down(NfsHandleCalls& calls, std::string top, const std::string& path,
                      const std::function<void(HandleReply&)>& serve) {
    for (size_t from = 1; from < path.size();) {
        size_t end = path.find('/', from);
        if (end == std::string::npos) end = path.size();
        HandleReply step;
        const std::string name = path.substr(from, end - from);
        if (calls.lookup_async(top, name.c_str(), on_lookup, &step) != 0) return std::string();
        serve(step);
        EXPECT_EQ(step.reply.status, 0) << name << ": " << step.reply.text;
        if (step.reply.status != 0) return std::string();
        top = step.fh;
        from = end + 1;
    }
    return top;
}

TEST_P(NfsContract, CallsByHandleWalkGrantAndListAndAGoneObjectIsStale) {
    server().add_dir("/d", 0755);
    server().add_file("/d/mine", "12345", 0600);
    server().add_file("/d/theirs", "T", 0640);
    server().set_owner("/d/theirs", 1000, 1000);
    server().add_dir("/gone");
    NfsContext& c = context();
    ASSERT_FALSE(HasFatalFailure());
    auto* calls = dynamic_cast<NfsHandleCalls*>(&c);
    if (!calls) GTEST_SKIP() << "the handle cache keeps the calls by handle beneath it";
    auto serve = [&](HandleReply& h) {
        EXPECT_TRUE(server().serve(c, [&] { return h.reply.calls > 0; }));
        EXPECT_EQ(h.reply.calls, 1);
    };
    HandleReply root;
    ASSERT_EQ(calls->root_fh_async(on_root, &root), 0);
    serve(root);
    ASSERT_EQ(root.reply.status, 0) << root.reply.text;
    ASSERT_FALSE(root.fh.empty());

    const std::string top = walk_down(*calls, root.fh, at("/"), serve);
    ASSERT_FALSE(top.empty());
    HandleReply d, mine, missing, gone;
    ASSERT_EQ(calls->lookup_async(top, "d", on_lookup, &d), 0);
    serve(d);
    ASSERT_EQ(d.reply.status, 0) << d.reply.text;
    EXPECT_TRUE(S_ISDIR(d.attrs.nfs_mode));
    ASSERT_EQ(calls->lookup_async(d.fh, "mine", on_lookup, &mine), 0);
    serve(mine);
    ASSERT_EQ(mine.reply.status, 0) << mine.reply.text;
    EXPECT_EQ(mine.attrs.nfs_size, 5u);
    EXPECT_EQ(mine.attrs.nfs_mode & 07777, 0600u);
    EXPECT_EQ(mine.attrs.nfs_uid, uint64_t(ContractServer::UID));
    ASSERT_EQ(calls->lookup_async(d.fh, "Mine", on_lookup, &missing), 0);
    serve(missing);
    EXPECT_EQ(missing.reply.status, NOENT) << missing.reply.text;

    // ACCESS grants what the mode bits give this identity.
    HandleReply mine_rights, their_rights;
    ASSERT_EQ(
        calls->access_async(mine.fh, NFS_ACCESS_READ | NFS_ACCESS_MODIFY, on_access, &mine_rights),
        0);
    serve(mine_rights);
    EXPECT_EQ(mine_rights.reply.status, 0) << mine_rights.reply.text;
    EXPECT_EQ(mine_rights.granted, NFS_ACCESS_READ | NFS_ACCESS_MODIFY);
    HandleReply theirs;
    ASSERT_EQ(calls->lookup_async(d.fh, "theirs", on_lookup, &theirs), 0);
    serve(theirs);
    ASSERT_EQ(calls->access_async(theirs.fh, NFS_ACCESS_READ | NFS_ACCESS_MODIFY, on_access,
                                  &their_rights),
              0);
    serve(their_rights);
    EXPECT_EQ(their_rights.reply.status, 0) << their_rights.reply.text;
    EXPECT_EQ(their_rights.granted, 0u) << "neither group nor others may read";

    // A READ by handle reads the file.
    char buffer[16] = {};
    ContractReply read;
    ASSERT_EQ(calls->read_fh_async(mine.fh, buffer, sizeof buffer, 1, on_reply, &read), 0);
    EXPECT_TRUE(server().serve(c, [&] { return read.calls > 0; }));
    EXPECT_EQ(read.status, 4) << read.text;
    EXPECT_EQ(std::string(buffer, 4), "2345");

    // READDIRPLUS lists every entry with its handle, "." and ".." among them.
    HandleReply listed;
    ASSERT_EQ(calls->readdirplus_async(d.fh, on_listing, &listed), 0);
    serve(listed);
    ASSERT_EQ(listed.reply.status, 0) << listed.reply.text;
    std::set<std::string> names;
    for (const NfsHandleEntry& e : listed.entries) {
        names.insert(e.name);
        if (e.name == "mine") {
            EXPECT_EQ(e.fh, mine.fh);
            EXPECT_EQ(e.attrs.size, 5u);
        }
    }
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "mine", "theirs"}));

    // The handle of an object another client removed answers ESTALE.
    ASSERT_EQ(calls->lookup_async(top, "gone", on_lookup, &gone), 0);
    serve(gone);
    ASSERT_EQ(gone.reply.status, 0) << gone.reply.text;
    server().remove("/gone");
    HandleReply stale;
    ASSERT_EQ(calls->lookup_async(gone.fh, "x", on_lookup, &stale), 0);
    serve(stale);
    EXPECT_EQ(stale.reply.status, STALE) << stale.reply.text;
}

void on_written(int status, NfsContext* c, void* data, void* private_data) {
    auto* h = static_cast<std::pair<ContractReply, NfsWriteResult>*>(private_data);
    NfsContract::on_reply(status, c, data, &h->first);
    if (status >= 0 && data) h->second = *static_cast<NfsWriteResult*>(data);
}

// WRITE, COMMIT and SETATTR of the size by handle change the object the handle names, and a
// refusal is the server's status, never the -14 of a lost connection.
TEST_P(NfsContract, WritesByHandleLandOnTheObjectAndRefusalsAreTheServersStatuses) {
    server().add_file("/mine", "12345", 0644);
    server().add_file("/theirs", "T", 0666);
    server().set_owner("/theirs", 1000, 1000);
    server().add_file("/gone", "G", 0644);
    NfsContext& c = context();
    ASSERT_FALSE(HasFatalFailure());
    auto* calls = dynamic_cast<NfsHandleCalls*>(&c);
    if (!calls) GTEST_SKIP() << "the handle cache keeps the calls by handle beneath it";
    auto handle_of = [&](const std::string& path) {
        ContractReply opened = run([&](ContractReply* r) {
            return c.open2_async(at(path).c_str(), O_RDONLY, 0, on_reply, r);
        });
        EXPECT_EQ(opened.status, 0) << path << ": " << opened.text;
        auto* file = static_cast<NfsFile*>(opened.result);
        std::string fh = file ? c.get_fh(file) : std::string();
        if (file) (void)run([&](ContractReply* r) { return c.close_async(file, on_reply, r); });
        return fh;
    };
    auto serve = [&](ContractReply& r) {
        EXPECT_TRUE(server().serve(c, [&] { return r.calls > 0; }));
    };
    const std::string mine = handle_of("/mine"), theirs = handle_of("/theirs"),
                      gone = handle_of("/gone");
    ASSERT_FALSE(mine.empty() || theirs.empty() || gone.empty());

    const ContractReply before =
        run([&](ContractReply* r) { return c.stat64_async(at("/mine").c_str(), on_stat, r); });
    ASSERT_EQ(before.status, 0) << before.text;
    std::pair<ContractReply, NfsWriteResult> wrote, committed;
    ASSERT_EQ(calls->write_fh_async(mine, "AB", 2, 1, false, on_written, &wrote), 0);
    serve(wrote.first);
    EXPECT_EQ(wrote.first.status, 2) << wrote.first.text;
    EXPECT_EQ(wrote.second.count, 2u);
    // The file's own attributes after the write, and those before it where the server sends
    // them (ganesha's VFS back end does not).
    const NfsWcc& file = wrote.second.file;
    ASSERT_TRUE(file.has_after);
    EXPECT_TRUE(!file.has_before || same_wcc_times(file.before, before.st));
    EXPECT_EQ(file.after.nfs_ino, before.st.nfs_ino);
    EXPECT_EQ(file.after.nfs_size, 5u);
    EXPECT_FALSE(same_wcc_times(file.after, before.st)) << "the write moved its times";
    ASSERT_EQ(calls->commit_fh_async(mine, on_written, &committed), 0);
    serve(committed.first);
    EXPECT_EQ(committed.first.status, 0) << committed.first.text;
    EXPECT_TRUE(committed.second.stable);
    EXPECT_EQ(std::string(committed.second.verifier, NFS_WRITE_VERIFIER_SIZE),
              std::string(wrote.second.verifier, NFS_WRITE_VERIFIER_SIZE))
        << "the same server boot";
    char buffer[8] = {};
    ContractReply read;
    ASSERT_EQ(calls->read_fh_async(mine, buffer, sizeof buffer, 0, on_reply, &read), 0);
    serve(read);
    EXPECT_EQ(std::string(buffer, size_t(std::max(read.status, 0))), "1AB45");
    ContractReply cut;
    ASSERT_EQ(calls->truncate_fh_async(mine, 2, on_stat, &cut), 0);
    serve(cut);
    EXPECT_EQ(cut.status, 0) << cut.text;
    EXPECT_EQ(cut.st.nfs_size, 2u);

    std::pair<ContractReply, NfsWriteResult> refused, stale;
    server().set_mode("/theirs", 0644);
    ASSERT_EQ(calls->write_fh_async(theirs, "x", 1, 0, true, on_written, &refused), 0);
    serve(refused.first);
    EXPECT_EQ(refused.first.status, ACCES) << refused.first.text;
    server().remove("/gone");
    ASSERT_EQ(calls->write_fh_async(gone, "x", 1, 0, false, on_written, &stale), 0);
    serve(stale.first);
    EXPECT_EQ(stale.first.status, STALE) << stale.first.text;
}

// A listing by path gives every entry once, "." and ".." among them, whatever its length.
TEST_P(NfsContract, AListingGivesEveryEntryOnce) {
    server().add_dir("/d");
    std::set<std::string> made{".", ".."};
    for (int i = 0; i < 600; ++i) {
        std::string name = "entry-with-a-longer-name-" + std::to_string(i);
        server().add_file("/d/" + name);
        made.insert(name);
    }
    NfsContext& c = context();
    ASSERT_FALSE(HasFatalFailure());
    ContractReply opened =
        run([&](ContractReply* r) { return c.opendir_async(at("/d").c_str(), on_reply, r); });
    ASSERT_EQ(opened.status, 0) << opened.text;
    auto* dir = static_cast<NfsDir*>(opened.result);
    std::multiset<std::string> seen;
    while (nfsdirent* e = c.readdir(dir))
        seen.insert(e->name);
    c.closedir(dir);
    EXPECT_EQ(seen.size(), made.size()) << "no entry twice, none left out";
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), made);
}

} // namespace

namespace {

struct ChangeReply {
    ContractReply reply;
    NfsChangeResult result;
};
void on_change(int status, NfsContext* c, void* data, void* private_data) {
    auto* h = static_cast<ChangeReply*>(private_data);
    NfsContract::on_reply(status, c, data, &h->reply);
    if (status >= 0 && data) h->result = *static_cast<NfsChangeResult*>(data);
}

// The directory's attributes after one change are its attributes before the next.
void expect_follows(const NfsWcc& earlier, const NfsWcc& later, const char* what) {
    ASSERT_TRUE(earlier.has_after) << what;
    if (!later.has_before) return;
    EXPECT_EQ(later.before.nfs_size, earlier.after.nfs_size) << what;
    EXPECT_EQ(later.before.nfs_mtime, earlier.after.nfs_mtime) << what;
    EXPECT_EQ(later.before.nfs_mtime_nsec, earlier.after.nfs_mtime_nsec) << what;
    EXPECT_EQ(later.before.nfs_ctime, earlier.after.nfs_ctime) << what;
    EXPECT_EQ(later.before.nfs_ctime_nsec, earlier.after.nfs_ctime_nsec) << what;
}

} // namespace

// The namespace calls in a directory's handle make what they are asked and tell the directory's
// attributes around the change (the server leaves out the ones before an MKDIR); a guarded create
// refuses a name that is taken and makes the file with the mode it carries.
TEST_P(NfsContract, NamespaceCallsByHandleTellTheDirectoryAroundTheChange) {
    server().add_dir("/d", 0755);
    server().add_file("/d/taken", "x", 0644);
    NfsContext& c = context();
    ASSERT_FALSE(HasFatalFailure());
    auto* calls = dynamic_cast<NfsHandleCalls*>(&c);
    if (!calls) GTEST_SKIP() << "the handle cache keeps the calls by handle beneath it";
    auto serve_handle = [&](HandleReply& h) {
        EXPECT_TRUE(server().serve(c, [&] { return h.reply.calls > 0; }));
    };
    auto serve = [&](ChangeReply& h) {
        EXPECT_TRUE(server().serve(c, [&] { return h.reply.calls > 0; }));
        EXPECT_EQ(h.reply.calls, 1);
    };
    HandleReply root;
    ASSERT_EQ(calls->root_fh_async(on_root, &root), 0);
    serve_handle(root);
    const std::string d = walk_down(*calls, root.fh, at("/d"), serve_handle);
    ASSERT_FALSE(d.empty());

    NfsSetAttributes mode;
    mode.set_mode = true;
    mode.mode = 0640;
    ChangeReply made, refused, dir, linked, moved, removed, gone;
    ASSERT_EQ(calls->create_fh_async(d, "new", mode, on_change, &made), 0);
    serve(made);
    ASSERT_EQ(made.reply.status, 0) << made.reply.text;
    EXPECT_FALSE(made.result.fh.empty());
    ASSERT_TRUE(made.result.has_attrs);
    EXPECT_EQ(made.result.attrs.nfs_mode & 07777, 0640u);
    EXPECT_EQ(made.result.attrs.nfs_size, 0u);
    EXPECT_TRUE(made.result.dir.has_before);
    ASSERT_EQ(calls->create_fh_async(d, "taken", mode, on_change, &refused), 0);
    serve(refused);
    EXPECT_EQ(refused.reply.status, EXIST) << refused.reply.text;

    ASSERT_EQ(calls->mkdir_fh_async(d, "sub", 0750, on_change, &dir), 0);
    serve(dir);
    ASSERT_EQ(dir.reply.status, 0) << dir.reply.text;
    EXPECT_FALSE(dir.result.dir.has_before) << "nfs-ganesha sends no attributes before an MKDIR";
    expect_follows(made.result.dir, dir.result.dir, "mkdir");
    ASSERT_EQ(calls->symlink_fh_async(d, "link", "new", on_change, &linked), 0);
    serve(linked);
    ASSERT_EQ(linked.reply.status, 0) << linked.reply.text;
    EXPECT_TRUE(linked.result.has_attrs && S_ISLNK(linked.result.attrs.nfs_mode));
    ASSERT_EQ(calls->rename_fh_async(d, "new", dir.result.fh, "moved", on_change, &moved), 0);
    serve(moved);
    ASSERT_EQ(moved.reply.status, 0) << moved.reply.text;
    expect_follows(linked.result.dir, moved.result.dir, "rename");
    EXPECT_TRUE(moved.result.to_dir.has_after);
    EXPECT_EQ(server().names("/d/sub"), (std::vector<std::string>{"moved"}));
    ASSERT_EQ(calls->remove_fh_async(dir.result.fh, "moved", on_change, &removed), 0);
    serve(removed);
    ASSERT_EQ(removed.reply.status, 0) << removed.reply.text;
    expect_follows(moved.result.to_dir, removed.result.dir, "remove");
    ASSERT_EQ(calls->rmdir_fh_async(d, "sub", on_change, &gone), 0);
    serve(gone);
    ASSERT_EQ(gone.reply.status, 0) << gone.reply.text;
    EXPECT_TRUE(gone.result.dir.has_before);
    std::vector<std::string> left = server().names("/d");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"link", "taken"}));

    // SETATTR by handle: the mode and the times, the attributes afterwards in the answer.
    HandleReply taken;
    ASSERT_EQ(calls->lookup_async(d, "taken", on_lookup, &taken), 0);
    serve_handle(taken);
    NfsSetAttributes set;
    set.set_mode = true;
    set.mode = 0600;
    set.set_times = true;
    set.atime = set.mtime = timespec{1000000000, 0};
    ChangeReply changed;
    ASSERT_EQ(calls->setattr_fh_async(taken.fh, set, on_change, &changed), 0);
    serve(changed);
    ASSERT_EQ(changed.reply.status, 0) << changed.reply.text;
    ASSERT_TRUE(changed.result.has_attrs);
    EXPECT_EQ(changed.result.attrs.nfs_mode & 07777, 0600u);
    EXPECT_EQ(changed.result.attrs.nfs_mtime, 1000000000u);
}
