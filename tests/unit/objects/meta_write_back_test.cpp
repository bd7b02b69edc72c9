// Write-backs run against the in-memory server on a context of their own, without a handler
// process: what they leave on the server's disk (compared with lines and records built from the
// UAE formats, not with our own codecs), what they log, and what their continuation receives.
#include "objects/meta_write_back.h"

#include "core/log.h"
#include "metadata/lookup_cache.h"
#include "metadata/uaem_format.h"
#include "objects/meta_lookup.h"
#include "platform/clock.h"
#include "support/fake_nfs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using Kind = MetaWriteBackKind;

struct Ended {
    std::string path;
    int error = 1;
};

std::vector<Ended> ended;
MetaRecord removed_meta; // what the last REMOVE left in new_meta
bool removed_had_meta = false;

void record_end(ObjectRequestPtr request, int error) {
    if (request->write_back && request->write_back->kind == Kind::REMOVE) {
        removed_meta = request->write_back->new_meta;
        removed_had_meta = request->write_back->had_meta;
    }
    ended.push_back({request->write_back ? request->write_back->path : request->path, error});
}

// 2024-03-05 14:07:09 UTC; the handler's zone is UTC.
constexpr int64_t FILE_MTIME = 1709647629;
const std::string FILE_DATE = "2024-03-05 14:07:09.00";
const std::string NOW_DATE = "2026-01-01 00:00:00.00"; // the virtual clock's start

// A database record as the format lays it out: valid byte, big-endian protection, the Amiga
// name at 5, the server name at 262, the comment at 519, NUL-padded to 600 bytes.
std::string db_record(bool valid, unsigned protection, const std::string& name,
                      const std::string& comment = "") {
    std::string r(600, '\0');
    r[0] = valid ? 1 : 0;
    r[1] = char(protection >> 24);
    r[2] = char(protection >> 16);
    r[3] = char(protection >> 8);
    r[4] = char(protection);
    r.replace(5, name.size(), name);
    r.replace(262, name.size(), name);
    r.replace(519, comment.size(), comment);
    return r;
}

class MetaWriteBackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clock = &use_virtual_clock();
        log_path = std::filesystem::temp_directory_path() /
                   ("corvane-wb-" + std::to_string(getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove(log_path);
        hs.config.log_path = log_path.string();
        hs.context = mount_fake_context(server, backend);
        ASSERT_TRUE(hs.context);
        hs.connection_state = MOUNTED;
        ended.clear();
        server.add_dir("/d");
    }
    void TearDown() override {
        close_log(hs);
        if (HasFailure()) std::cerr << "log:\n" << log() << "\n";
        std::filesystem::remove(log_path);
        use_host_clock();
    }

    void run() { serve_until_idle(server, *hs.context); }

    std::string log() const {
        std::ifstream in(log_path, std::ios::binary);
        std::string all{std::istreambuf_iterator<char>(in), {}};
        // Without the time prefix of each line.
        std::string lines;
        for (size_t at = 0; at < all.size();) {
            size_t end = all.find('\n', at);
            if (end == std::string::npos) end = all.size();
            if (end - at > 12) lines += all.substr(at + 12, end - at - 12) + "\n";
            at = end + 1;
        }
        return lines;
    }

    // The write-back of kind on path, not yet run; fill lets the test set what is requested.
    template <typename Fill>
    ObjectRequestPtr prepare(Kind kind, const std::string& path, Fill fill) {
        ObjectRequestPtr request = new_object_request(hs, nullptr);
        request->path = path;
        MetaWriteBack* wb = meta_write_back_prepare(*request, kind, path, nullptr);
        EXPECT_NE(wb, nullptr);
        if (wb) fill(*wb);
        return request;
    }
    template <typename Fill> int write_back(Kind kind, const std::string& path, Fill fill) {
        ended.clear();
        meta_write_back(prepare(kind, path, fill), record_end);
        run();
        EXPECT_EQ(ended.size(), 1u);
        return ended.empty() ? 1 : ended.back().error;
    }
    int protect(const std::string& path, ULONG protection) {
        return write_back(Kind::PROTECT, path,
                          [&](MetaWriteBack& wb) { wb.requested.protection = protection; });
    }
    int comment(const std::string& path, const std::string& text) {
        return write_back(Kind::COMMENT, path,
                          [&](MetaWriteBack& wb) { wb.requested.comment = text; });
    }

    void add_object(const std::string& path) {
        server.add_file(path, "data", 0644);
        server.set_mtime(path, FILE_MTIME);
    }
    std::optional<std::string> file(const std::string& path) const {
        return server.read_file(path);
    }

    VirtualClock* clock = nullptr;
    FakeNfsServer server;
    FakeNfsBackend backend{server};
    HandlerState hs;
    std::filesystem::path log_path;
};

// Every kind on an object without attributes, with a sidecar, with only a database record and
// with both; UAEFSDB off, so a record is rewritten or invalidated but never made.
TEST_F(MetaWriteBackTest, EachKindOnEachKindOfObject) {
    enum Start { NONE, SIDECAR, DATABASE, BOTH };
    const std::string old_line = "-s-arw-d 2020-01-02 03:04:05.00 old\n"; // s, a; e denied
    const std::string other = db_record(true, 0x10, "other");
    const DateStamp requested_date{2000, 12 * 60 + 30, 0}; // 1983-06-24 12:30
    struct Case {
        Kind kind;
        Start start;
        const char* sidecar;  // afterwards; nullptr: none
        int record_valid;     // the object's record afterwards: -1 none, 0 invalid, 1 valid
        unsigned record_prot; // when valid
        const char* record_comment;
    } cases[] = {
        {Kind::PROTECT, NONE, "h---rwed 2024-03-05 14:07:09.00\n", -1, 0, ""},
        {Kind::PROTECT, SIDECAR, "h---rwed 2020-01-02 03:04:05.00 old\n", -1, 0, ""},
        {Kind::PROTECT, DATABASE, "h---rwed 2024-03-05 14:07:09.00 db\n", 1, 0x80, "db"},
        {Kind::PROTECT, BOTH, "h---rwed 2020-01-02 03:04:05.00 old\n", 1, 0x80, "db"},
        {Kind::COMMENT, NONE, "----rw-d 2024-03-05 14:07:09.00 new\n", -1, 0, ""},
        {Kind::COMMENT, SIDECAR, "-s-arw-d 2020-01-02 03:04:05.00 new\n", -1, 0, ""},
        {Kind::COMMENT, DATABASE, "--p-rw-d 2024-03-05 14:07:09.00 new\n", 1, 0x22, "new"},
        {Kind::COMMENT, BOTH, "-s-arw-d 2020-01-02 03:04:05.00 new\n", 1, 0x52, "new"},
        {Kind::DATE, NONE, nullptr, -1, 0, ""},
        {Kind::DATE, SIDECAR, "-s-arw-d 1983-06-24 12:30:00.00 old\n", -1, 0, ""},
        {Kind::DATE, DATABASE, "--p-rw-d 1983-06-24 12:30:00.00 db\n", 1, 0x22, "db"},
        {Kind::DATE, BOTH, "-s-arw-d 1983-06-24 12:30:00.00 old\n", 1, 0x52, "db"},
        {Kind::TOUCH, NONE, nullptr, -1, 0, ""},
        {Kind::TOUCH, SIDECAR, "-s--rw-d 2026-01-01 00:00:00.00 old\n", -1, 0, ""},
        {Kind::TOUCH, DATABASE, "--p-rw-d 2026-01-01 00:00:00.00 db\n", 1, 0x22, "db"},
        {Kind::TOUCH, BOTH, "-s--rw-d 2026-01-01 00:00:00.00 old\n", 1, 0x42, "db"},
        {Kind::REMOVE, NONE, nullptr, -1, 0, ""},
        {Kind::REMOVE, SIDECAR, nullptr, -1, 0, ""},
        {Kind::REMOVE, DATABASE, nullptr, 0, 0, ""},
        {Kind::REMOVE, BOTH, nullptr, 0, 0, ""},
        {Kind::CARRY, NONE, "h---rwed 2024-03-05 14:07:09.00 moved\n", -1, 0, ""},
        {Kind::CARRY, SIDECAR, "h---rwed 2020-01-02 03:04:05.00 moved\n", -1, 0, ""},
        {Kind::CARRY, DATABASE, "h---rwed 2024-03-05 14:07:09.00 moved\n", 1, 0x80, "moved"},
        {Kind::CARRY, BOTH, "h---rwed 2020-01-02 03:04:05.00 moved\n", 1, 0x80, "moved"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "f" + std::to_string(n++);
        const std::string path = "/d/" + name;
        SCOPED_TRACE(path + " kind " + std::to_string(int(c.kind)) + " start " +
                     std::to_string(c.start));
        add_object(path);
        if (c.start == SIDECAR || c.start == BOTH) server.add_file(path + ".uaem", old_line);
        // The other record keeps the database alive, so an invalidated record stays visible.
        std::string database = other;
        if (c.start == DATABASE || c.start == BOTH) database += db_record(true, 0x22, name, "db");
        server.remove("/d/_UAEFSDB.___");
        server.add_file("/d/_UAEFSDB.___", database);

        EXPECT_EQ(write_back(c.kind, path,
                             [&](MetaWriteBack& wb) {
                                 wb.requested.protection = 0x80;
                                 wb.requested.comment = "new";
                                 wb.requested.date = requested_date;
                                 wb.new_meta.flags = META_PROTECTION | META_COMMENT;
                                 wb.new_meta.protection = 0x80;
                                 set_meta_comment(wb.new_meta, "moved");
                             }),
                  0);
        std::optional<std::string> sidecar = file(path + ".uaem");
        if (c.sidecar)
            EXPECT_EQ(sidecar.value_or("(none)"), c.sidecar);
        else
            EXPECT_FALSE(sidecar) << *sidecar;
        EXPECT_FALSE(server.exists(path + ".uaem.tmp"));
        std::string expected_db = other;
        if (c.record_valid == 1)
            expected_db += db_record(true, c.record_prot, name, c.record_comment);
        else if (c.record_valid == 0)
            expected_db += db_record(false, 0x22, name, "db");
        EXPECT_EQ(file("/d/_UAEFSDB.___").value_or("(none)"), expected_db);
    }
}

// Attributes back to what every reader shows without metadata (----rwed on an owner-rwx file)
// remove the sidecar; the database goes with its last valid record.
TEST_F(MetaWriteBackTest, AttributesBackToDefaultsAreRemoved) {
    add_object("/d/f");
    server.set_mode("/d/f", 0755);
    EXPECT_EQ(protect("/d/f", 0xF0), 0);
    EXPECT_EQ(file("/d/f.uaem"), "hsparwed 2024-03-05 14:07:09.00\n");
    EXPECT_EQ(protect("/d/f", 0x00), 0);
    EXPECT_FALSE(server.exists("/d/f.uaem"));
    EXPECT_NE(log().find("   meta /d/f: scritti\n   meta /d/f: tolti\n"), std::string::npos);

    // Only a database record: its valid byte is zeroed, and the database, whose last valid
    // record that was, is deleted.
    add_object("/d/g");
    server.set_mode("/d/g", 0755);
    server.add_file("/d/_UAEFSDB.___", db_record(false, 0, "x") + db_record(true, 0x04, "g"));
    server.reset_counts();
    EXPECT_EQ(protect("/d/g", 0x00), 0);
    EXPECT_FALSE(server.exists("/d/_UAEFSDB.___"));
    EXPECT_FALSE(server.exists("/d/g.uaem"));
    std::vector<std::string> writes;
    for (const FakeNfsCall& call : server.calls())
        if (call.op == NfsOp::pwrite || call.op == NfsOp::unlink)
            writes.push_back(std::string(op_name(call.op)) + " " + call.path + " " +
                             std::to_string(call.offset) + " " + std::to_string(call.count));
    EXPECT_EQ(writes, (std::vector<std::string>{"pwrite /d/_UAEFSDB.___ 600 1",
                                                "unlink /d/_UAEFSDB.___ 0 0"}));

    // Nothing to keep and nothing there: nothing written, nothing logged.
    add_object("/d/h");
    server.reset_counts();
    EXPECT_EQ(comment("/d/h", ""), 0);
    EXPECT_EQ(server.count(NfsOp::open2), 1u) << "the sidecar's read; the database's is a stat";
    EXPECT_EQ(server.count(NfsOp::unlink) + server.count(NfsOp::pwrite), 0u);
    EXPECT_EQ(log().find("/d/h"), std::string::npos);
}

TEST_F(MetaWriteBackTest, WithUaefsdbOnANewRecordIsWrittenInTheDatabase) {
    hs.config.uaefsdb = 1;
    add_object("/d/f");
    EXPECT_EQ(comment("/d/f", "c"), 0);
    EXPECT_EQ(file("/d/_UAEFSDB.___"), db_record(true, 0x02, "f", "c"));
    EXPECT_EQ(file("/d/f.uaem"), "----rw-d 2024-03-05 14:07:09.00 c\n");

    // Behind the last complete record (the tail of a broken one is ignored), and into the slot
    // of an invalid record of the same name.
    add_object("/e/g");
    add_object("/e/h");
    server.add_file("/e/_UAEFSDB.___",
                    db_record(false, 0, "h") + db_record(true, 0x10, "x") + std::string(100, 'z'));
    EXPECT_EQ(comment("/e/g", "G"), 0);
    EXPECT_EQ(comment("/e/h", "H"), 0);
    EXPECT_EQ(file("/e/_UAEFSDB.___"), db_record(true, 0x02, "h", "H") +
                                           db_record(true, 0x10, "x") +
                                           db_record(true, 0x02, "g", "G"));
}

// With UAEFSDB off the database is read only where the directory may hold one.
TEST_F(MetaWriteBackTest, ADirectoryKnownWithoutDatabaseIsNotAskedForOne) {
    add_object("/d/f");
    DirMetaCache* known = new_dir_meta("/d");
    ASSERT_NE(known, nullptr);
    known->loaded_at = coarse_seconds();
    dir_cache_insert(*meta_caches(hs), known);
    dir_meta_release(known);
    server.reset_counts();
    EXPECT_EQ(protect("/d/f", 0x80), 0);
    for (const FakeNfsCall& call : server.calls())
        EXPECT_NE(call.path, "/d/_UAEFSDB.___");
    EXPECT_EQ(file("/d/f.uaem"), "h---rwed 2024-03-05 14:07:09.00\n");
    EXPECT_EQ(dir_cache_find(*meta_caches(hs), "/d"), nullptr) << "the parent is forgotten";
}

// A read that fails changes nothing; what the continuation gets depends on the kind and on
// whether the connection was lost.
TEST_F(MetaWriteBackTest, AFailedReadChangesNothing) {
    struct Case {
        Kind kind;
        NfsOp failing;
        int status;
        bool refuse; // the call does not start
        int result;
    } cases[] = {
        // A READ the server refuses comes as a lost connection (-14) from the library: the
        // refusals are the sidecar's open.
        {Kind::PROTECT, NfsOp::open2, -13, false, 0},
        {Kind::DATE, NfsOp::open2, -13, false, 0},
        {Kind::TOUCH, NfsOp::open2, -13, false, 0},
        {Kind::COMMENT, NfsOp::open2, -13, false, -13},
        {Kind::PROTECT, NfsOp::open2, -60, false, -60}, // ETIMEDOUT: the packet is parked
        {Kind::REMOVE, NfsOp::open2, -54, false, -54},
        {Kind::PROTECT, NfsOp::open2, 0, true, -57},
        {Kind::COMMENT, NfsOp::stat64, 0, true, -57},
        {Kind::CARRY, NfsOp::open2, 0, true, -57},
    };
    add_object("/d/f");
    const std::string line = "-s--rwed 2020-01-02 03:04:05.00 old\n";
    server.add_file("/d/f.uaem", line);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.kind)) + " " + op_name(c.failing) + " " +
                     std::to_string(c.status));
        if (c.refuse)
            server.refuse_next_start(c.failing);
        else
            server.fail_next(c.failing, c.status);
        EXPECT_EQ(write_back(c.kind, "/d/f",
                             [](MetaWriteBack& wb) {
                                 wb.requested.protection = 0x80;
                                 wb.requested.comment = "x";
                                 wb.new_meta.flags = META_PROTECTION;
                                 wb.new_meta.protection = 0x80;
                             }),
                  c.result);
        EXPECT_EQ(file("/d/f.uaem"), line);
    }
    EXPECT_NE(log().find("!! metadati /d/f: lettura fallita (Permission denied), non modificati"),
              std::string::npos);
    EXPECT_EQ(log().find("   meta /d/f"), std::string::npos);

    // No usable connection: nothing starts, for any kind.
    hs.connection_state = IDLE;
    for (Kind kind :
         {Kind::PROTECT, Kind::COMMENT, Kind::DATE, Kind::TOUCH, Kind::REMOVE, Kind::CARRY})
        EXPECT_EQ(write_back(kind, "/d/f", [](MetaWriteBack&) {}), -57) << int(kind);
}

// A read that cannot go on because the connection went, or whose read call cannot start, is
// the lost connection's error, so that the packet waits for the remount.
TEST_F(MetaWriteBackTest, AReadCutOffByTheConnectionIsAConnectionError) {
    add_object("/d/f");
    server.add_file("/d/f.uaem", "h---rwed 2020-01-02 03:04:05.00\n");

    server.refuse_next_start(NfsOp::pread);
    EXPECT_EQ(protect("/d/f", 0x40), -57);

    server.hold_next(NfsOp::open2); // the sidecar's
    ended.clear();
    meta_write_back(
        prepare(Kind::PROTECT, "/d/f", [](MetaWriteBack& wb) { wb.requested.protection = 0x40; }),
        record_end);
    while (server.outstanding() > server.held())
        hs.context->service(NFS_POLLIN_EVENT);
    hs.connection_state = IDLE;
    server.release_held();
    run();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].error, -57);
    EXPECT_EQ(file("/d/f.uaem"), "h---rwed 2020-01-02 03:04:05.00\n");
}

// The sidecar is written under a temporary name and renamed over the old one, so a write that
// fails halfway leaves the old one whole.
TEST_F(MetaWriteBackTest, AFailedWriteLeavesTheOldSidecarWhole) {
    add_object("/d/f");
    const std::string line = "-s--rwed 2020-01-02 03:04:05.00 old\n";
    server.add_file("/d/f.uaem", line);
    // The library tells a WRITE the server refused as -14, the code of a lost connection.
    for (auto [op, told] : {std::pair{NfsOp::pwrite, -14}, std::pair{NfsOp::rename, -28}}) {
        SCOPED_TRACE(op_name(op));
        server.fail_next(op, -28);
        EXPECT_EQ(comment("/d/f", "new"), told);
        EXPECT_EQ(file("/d/f.uaem"), line);
    }
    const std::string text = log();
    EXPECT_NE(text.find("!! metadati /d/f: No space left on device\n"
                        "   meta /d/f: scritti (errore)\n"),
              std::string::npos);
    // Once the server takes it, the change is written.
    EXPECT_EQ(comment("/d/f", "new"), 0);
    EXPECT_EQ(file("/d/f.uaem"), "-s--rwed 2020-01-02 03:04:05.00 new\n");
}

// A database of 2,400,000 bytes or more is not read whole, so it cannot be kept in step.
TEST_F(MetaWriteBackTest, AnOversizedDatabaseIsLeftAlone) {
    add_object("/d/f");
    const std::string big(2400000, '\0');
    server.add_file("/d/_UAEFSDB.___", big);

    hs.config.uaefsdb = 1;
    EXPECT_EQ(protect("/d/f", 0x80), 0);
    EXPECT_FALSE(server.exists("/d/f.uaem"));
    EXPECT_NE(log().find("!! metadati /d/f: lettura fallita (File too large), non modificati"),
              std::string::npos);
    EXPECT_EQ(comment("/d/f", "c"), -27);

    // Without UAEFSDB the sidecar still follows the change.
    hs.config.uaefsdb = 0;
    EXPECT_EQ(protect("/d/f", 0x80), 0);
    EXPECT_EQ(file("/d/f.uaem"), "h---rwed 2024-03-05 14:07:09.00\n");
    EXPECT_NE(log().find("!! metadati /d/_UAEFSDB.___: File too large\n"), std::string::npos);
    EXPECT_EQ(file("/d/_UAEFSDB.___")->size(), big.size());
}

TEST_F(MetaWriteBackTest, WriteBacksRunOneAtATimeInOrder) {
    add_object("/d/a");
    add_object("/d/b");
    ended.clear();
    meta_write_back(
        prepare(Kind::COMMENT, "/d/a", [](MetaWriteBack& wb) { wb.requested.comment = "A"; }),
        record_end);
    meta_write_back(
        prepare(Kind::COMMENT, "/d/b", [](MetaWriteBack& wb) { wb.requested.comment = "B"; }),
        record_end);
    run();
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_EQ(ended[0].path, "/d/a");
    EXPECT_EQ(ended[1].path, "/d/b");
    // b's first call comes after a's last one.
    size_t last_a = 0, first_b = SIZE_MAX, i = 0;
    for (const FakeNfsCall& call : server.calls()) {
        if (call.path.starts_with("/d/a")) last_a = i;
        if (call.path.starts_with("/d/b") && first_b == SIZE_MAX) first_b = i;
        ++i;
    }
    EXPECT_LT(last_a, first_b);
    EXPECT_EQ(file("/d/b.uaem"), "----rw-d 2024-03-05 14:07:09.00 B\n");
}

// An object deleted while its change waited for its turn gets no sidecar.
TEST_F(MetaWriteBackTest, AnObjectDeletedMeanwhileGetsNoSidecar) {
    for (Kind kind : {Kind::PROTECT, Kind::COMMENT, Kind::DATE, Kind::TOUCH}) {
        SCOPED_TRACE(int(kind));
        add_object("/d/f");
        const nfs_stat_64 attrs = *server.stat("/d/f");
        ObjectRequestPtr request = new_object_request(hs, nullptr);
        MetaWriteBack* wb = meta_write_back_prepare(*request, kind, "/d/f", &attrs);
        ASSERT_NE(wb, nullptr);
        wb->requested.protection = 0x80;
        wb->requested.comment = "c";
        server.remove("/d/f");
        ended.clear();
        meta_write_back(std::move(request), record_end);
        run();
        ASSERT_EQ(ended.size(), 1u);
        EXPECT_EQ(ended[0].error, kind == Kind::COMMENT ? -2 : 0);
        EXPECT_FALSE(server.exists("/d/f.uaem"));
        EXPECT_FALSE(server.exists("/d/f.uaem.tmp"));
    }
}

// A rename: REMOVE of the old name, then CARRY of its attributes to the new one on the same
// request.
TEST_F(MetaWriteBackTest, CarryAfterRemoveMovesTheAttributes) {
    add_object("/d/new");
    server.add_file("/d/old.uaem", "h---rwed 2020-01-02 03:04:05.00 kept\n");
    EXPECT_EQ(write_back(Kind::REMOVE, "/d/old", [](MetaWriteBack&) {}), 0);
    EXPECT_FALSE(server.exists("/d/old.uaem"));
    ASSERT_TRUE(removed_had_meta);
    EXPECT_EQ(
        write_back(Kind::CARRY, "/d/new", [](MetaWriteBack& wb) { wb.new_meta = removed_meta; }),
        0);
    EXPECT_EQ(file("/d/new.uaem"), "h---rwed 2020-01-02 03:04:05.00 kept\n");
    EXPECT_NE(log().find("   meta /d/old: tolti\n   meta /d/new: scritti\n"), std::string::npos);
}

// What an object the handler created lately needs: it has no attributes yet.
TEST_F(MetaWriteBackTest, ARecentCreationNeedsWorkOnlyForNewAttributes) {
    add_object("/d/f");
    recent_note(hs, "/d/f");
    server.reset_counts();
    EXPECT_EQ(write_back(Kind::DATE, "/d/f", [](MetaWriteBack&) {}), 0);
    EXPECT_EQ(comment("/d/f", ""), 0);
    EXPECT_EQ(server.count(NfsOp::any), 0u);
    // Any protection: what an emulator would show (----rwed) is not known to be it.
    EXPECT_EQ(protect("/d/f", 0x02), 0);
    EXPECT_EQ(file("/d/f.uaem"), "----rw-d 2024-03-05 14:07:09.00\n");
    EXPECT_FALSE(recent_check(hs, "/d/f"));
}

// The keep-or-remove rule alone, over the old attributes the reads found, with the sidecar each
// decision writes. An emulator shows ----rwed for an object without a sidecar (one of them
// reads no mode at all) and this handler protection_from_mode of its mode: the sidecar is kept
// wherever either would show something else without it. Old sidecars are the emulators' own
// lines, as they write them.
TEST(MetaWriteBackCompute, KeepsTheSidecarWhereAnyReaderWouldShowOtherwise) {
    const ZoneRule utc{};
    const DateStamp now{17000, 600, 100}; // 2024-07-18 10:00:02.00
    const std::string comment80(80, 'c');
    struct Case {
        const char* name;
        Kind kind;
        ULONG mode;          // the object's, S_IFDIR for a directory
        const char* old;     // the old sidecar's bytes; nullptr: none
        bool db_valid;       // a valid record of the object in the database
        ULONG requested;     // PROTECT
        const char* comment; // COMMENT
        bool had_meta;
        const char* sidecar; // what is written; nullptr: nothing kept
    } cases[] = {
        {"h on a 0644 file", Kind::PROTECT, S_IFREG | 0644, nullptr, false, 0x80, "", false,
         "h---rwed 2024-03-05 14:07:09.00\n"},
        {"rwd on a 0644 file: e cleared", Kind::PROTECT, S_IFREG | 0644, nullptr, false, 0x02, "",
         false, "----rw-d 2024-03-05 14:07:09.00\n"},
        {"rwed made rwx", Kind::PROTECT, S_IFREG | 0744, nullptr, false, 0x00, "", false, nullptr},
        {"rwed on a 0644 file", Kind::PROTECT, S_IFREG | 0644, nullptr, false, 0x00, "", false,
         "----rwed 2024-03-05 14:07:09.00\n"},
        {"w and d alike", Kind::PROTECT, S_IFREG | 0444, nullptr, false, 0x05, "", false,
         "----r-e- 2024-03-05 14:07:09.00\n"},
        {"everything denied", Kind::PROTECT, S_IFREG | 0044, nullptr, false, 0x0F, "", false,
         "-------- 2024-03-05 14:07:09.00\n"},
        {"bits above 7 dropped", Kind::PROTECT, S_IFREG | 0755, nullptr, false, 0x1F00, "", false,
         nullptr},
        {"back to defaults", Kind::PROTECT, S_IFREG | 0755, "h---rwed 2020-01-02 03:04:05.00\n",
         false, 0x00, "", true, nullptr},
        {"a denial on a directory", Kind::PROTECT, S_IFDIR | 0755, nullptr, false, 0x01, "", false,
         "----rwe- 2024-03-05 14:07:09.00\n"},
        {"a directory's mode is not a denial", Kind::PROTECT, S_IFDIR | 0555, nullptr, false, 0x00,
         "", false, nullptr},
        {"database record found", Kind::PROTECT, S_IFREG | 0755, nullptr, true, 0x80, "", true,
         "h---rwed 2024-03-05 14:07:09.00 x\n"},
        {"an emulator's 0644 file keeps its date", Kind::DATE, S_IFREG | 0644,
         "----rwed 2024-03-05 14:07:09.50 \n", false, 0, "", true,
         "----rwed 1983-06-24 12:30:00.00\n"},
        {"an emulator's 0644 file written over", Kind::TOUCH, S_IFREG | 0644,
         "----rwed 2024-03-05 14:07:09.50 \n", false, 0, "", true,
         "----rwed 2024-07-18 10:00:02.00\n"},
        {"an emulator's 0644 file given no comment", Kind::COMMENT, S_IFREG | 0644,
         "----rwed 2024-03-05 14:07:09.50 \n", false, 0, "", true,
         "----rwed 2024-03-05 14:07:09.50\n"},
        {"a comment on a plain file", Kind::COMMENT, S_IFREG | 0755, nullptr, false, 0, "note",
         false, "----rwed 2024-03-05 14:07:09.00 note\n"},
        {"sidecar wins", Kind::TOUCH, S_IFREG | 0644, "h--arw-d 2020-01-02 03:04:05.00 old\n", true,
         0, "", true, "h---rw-d 2024-07-18 10:00:02.00 old\n"},
        {"leading spaces of a comment kept", Kind::PROTECT, S_IFREG | 0644,
         "----rwed 2020-01-02 03:04:05.00  lead\n", false, 0x40, "", true,
         "-s--rwed 2020-01-02 03:04:05.00 %20lead\n"},
        {"remove never keeps", Kind::REMOVE, S_IFREG | 0644, "h---rwed 2020-01-02 03:04:05.00\n",
         true, 0, "", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MetaWriteBack wb;
        wb.kind = c.kind;
        wb.path = "/d/f";
        wb.parent = "/d";
        wb.stat_valid = true;
        wb.stat.nfs_mode = c.mode;
        wb.stat.nfs_mtime = FILE_MTIME;
        if (c.old) {
            wb.sidecar_read = true;
            wb.old_meta = uaem_parse(c.old).value_or(MetaRecord{});
            wb.old_comment = uaem_comment_as_written(c.old);
        }
        std::string db = db_record(true, 0x20, "g") + db_record(c.db_valid, 0x40, "f", "x");
        wb.db_image.assign(db.begin(), db.end());
        wb.db_read_ok = true;
        wb.requested.protection = c.requested;
        wb.requested.comment = c.comment;
        wb.requested.date = {2000, 12 * 60 + 30, 0}; // 1983-06-24 12:30
        meta_write_back_compute(wb, utc, now, false);
        EXPECT_EQ(wb.had_meta, c.had_meta);
        EXPECT_EQ(wb.keep, c.sidecar != nullptr);
        if (c.sidecar) {
            EXPECT_EQ(wb.sidecar_text, c.sidecar);
        }
        // The object's record, valid or not, is the one to change.
        EXPECT_EQ(wb.db_index, 600);
    }
    // A comment longer than the record holds, as an emulator wrote it, survives a change that
    // leaves it.
    MetaWriteBack wb;
    wb.kind = Kind::PROTECT;
    wb.path = "/d/f";
    wb.parent = "/d";
    wb.stat_valid = true;
    wb.stat.nfs_mode = S_IFREG | 0644;
    const std::string line = "----rwed 2020-01-02 03:04:05.00 " + comment80 + "\n";
    wb.sidecar_read = true;
    wb.old_meta = *uaem_parse(line);
    wb.old_comment = uaem_comment_as_written(line);
    wb.requested.protection = 0x10;
    meta_write_back_compute(wb, utc, now, false);
    EXPECT_EQ(wb.sidecar_text, "---arwed 2020-01-02 03:04:05.00 " + comment80 + "\n");
}

} // namespace

// A burst of write-backs in one directory over the handle cache, as every real mount makes
// them: the database is read once, and what the burst leaves in it is what a read-modify-write
// of each change gives.
class DatabaseBurst : public MetaWriteBackTest {
  protected:
    void SetUp() override {
        backend.set_handle_cache(true);
        MetaWriteBackTest::SetUp();
        hs.config.uaefsdb = 1;
    }
    // The reads of the directory's database since the counts were reset (a small one is one
    // READ).
    int database_reads(const std::string& dir) const {
        int reads = 0;
        for (const FakeNfsCall& call : server.calls())
            if (call.op == NfsOp::pread && call.path == dir + "/_UAEFSDB.___") ++reads;
        return reads;
    }
    // In dir: f0..f5 with a record each, g without; a burst that rewrites records in place,
    // appends one, invalidates one. between runs before each write-back.
    template <typename Between> void burst(const std::string& dir, Between between) {
        std::string database;
        for (int i = 0; i < 6; ++i) {
            add_object(dir + "/f" + std::to_string(i));
            database += db_record(true, 0x10, "f" + std::to_string(i), "old");
        }
        add_object(dir + "/g");
        server.add_file(dir + "/_UAEFSDB.___", database);
        const std::pair<Kind, std::string> changes[] = {
            {Kind::COMMENT, "f0"}, {Kind::PROTECT, "f1"}, {Kind::COMMENT, "g"},
            {Kind::REMOVE, "f2"},  {Kind::COMMENT, "f3"}, {Kind::PROTECT, "g"},
        };
        for (const auto& [kind, name] : changes) {
            between();
            EXPECT_EQ(write_back(kind, dir + "/" + name,
                                 [&](MetaWriteBack& wb) {
                                     wb.requested.comment = "new " + name;
                                     wb.requested.protection = 0x05;
                                 }),
                      0)
                << name;
        }
    }
};

TEST_F(DatabaseBurst, TheDatabaseIsReadOnceAndEndsAsOneReadAPacketLeavesIt) {
    server.add_dir("/fresh");
    // Each write-back past the trust time reads the database anew: the reference.
    burst("/fresh", [&] { clock->advance_seconds(6); });
    server.reset_counts();
    burst("/d", [] {});
    EXPECT_EQ(database_reads("/d"), 1) << "the first write-back's read alone";
    EXPECT_EQ(file("/d/_UAEFSDB.___"), file("/fresh/_UAEFSDB.___"));
    EXPECT_EQ(file("/d/_UAEFSDB.___")->size(), 7u * 600) << "g's record appended";
}

TEST_F(DatabaseBurst, AnotherClientsWriteToTheDatabaseIsReadAgainAndKept) {
    add_object("/d/a");
    add_object("/d/b");
    server.add_file("/d/_UAEFSDB.___",
                    db_record(true, 0x10, "a", "old") + db_record(true, 0x10, "b", "old"));
    EXPECT_EQ(comment("/d/a", "ours"), 0);
    // An emulator rewrites b's comment in place: the same size, later times.
    clock->advance_us(1000);
    server.write_in_place("/d/_UAEFSDB.___", 600 + 519, std::string("theirs\0", 7));
    server.reset_counts();
    EXPECT_EQ(comment("/d/a", "ours again"), 0);
    EXPECT_EQ(database_reads("/d"), 1) << "the database read again";
    EXPECT_EQ(file("/d/_UAEFSDB.___"),
              db_record(true, 0x10, "a", "ours again") + db_record(true, 0x10, "b", "theirs"));
}
