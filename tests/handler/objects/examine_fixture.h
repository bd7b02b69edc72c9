// Examining as programs do, through the DOS client: locks from the root, FileInfoBlocks of
// the caller's (longword-aligned, as BPTRs need), walks of a directory entry by entry, and the
// metadata reads the server saw.
#pragma once

#include "support/handler_fixture.h"

#include "platform/exec.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

class ExamineFixture : public HandlerFixture {
  protected:
    struct FibDeleter {
        void operator()(FileInfoBlock* fib) const { FreeVec(fib); }
    };
    using Fib = std::unique_ptr<FileInfoBlock, FibDeleter>;

    Fib new_fib() {
        return Fib(
            static_cast<FileInfoBlock*>(AllocVec(sizeof(FileInfoBlock), MEMF_PUBLIC | MEMF_CLEAR)));
    }

    // A lock on name from the root ("" for the root itself), freed with the test.
    BPTR lock(const std::string& name) {
        PacketResult r = dos().Lock(0, name);
        EXPECT_NE(r.res1, 0) << name << ": error " << r.res2;
        if (r.res1) held_.push_back(r.res1);
        return r.res1;
    }

    // Examine and ExNext; another type (the 64-bit packets) goes as a packet of its own.
    PacketResult examine(BPTR l, FileInfoBlock* fib, LONG type = ACTION_EXAMINE_OBJECT) {
        return type == ACTION_EXAMINE_OBJECT ? dos().Examine(l, fib)
                                             : send(type, {l, MKBADDR(fib)});
    }
    PacketResult next(BPTR l, FileInfoBlock* fib, LONG type = ACTION_EXAMINE_NEXT) {
        return type == ACTION_EXAMINE_NEXT ? dos().ExNext(l, fib) : send(type, {l, MKBADDR(fib)});
    }

    // Every entry of one walk through the lock, up to ERROR_NO_MORE_ENTRIES.
    std::vector<std::string> walk(BPTR l, LONG type = ACTION_EXAMINE_NEXT) {
        std::vector<std::string> names;
        Fib fib = new_fib();
        for (int guard = 0; guard < 100000; ++guard) {
            PacketResult r = next(l, fib.get(), type);
            if (r.res1 != DOSTRUE) {
                EXPECT_EQ(r.res2, ERROR_NO_MORE_ENTRIES);
                break;
            }
            names.push_back(name_of(*fib));
        }
        return names;
    }

    static std::string name_of(const FileInfoBlock& fib) {
        return std::string(fib.fib_FileName + 1, UBYTE(fib.fib_FileName[0]));
    }
    static std::string comment_of(const FileInfoBlock& fib) {
        return std::string(fib.fib_Comment + 1, UBYTE(fib.fib_Comment[0]));
    }

    // The metadata files the handler asked for since the counts were reset: each open or stat
    // by path (an open right after the stat of a database is the same asking), or over the
    // handle cache each LOOKUP of one and each READ from the start by a handle a listing gave
    // (a READ right after its LOOKUP is the same asking).
    std::vector<std::string> opened() {
        auto metadata = [](const std::string& path) {
            return path.ends_with(".uaem") || path.ends_with("/_UAEFSDB.___");
        };
        std::vector<std::string> paths;
        std::set<std::string> open_by_path, looked_up, stated;
        for (const FakeNfsCall& call : nfs().calls()) {
            if (call.op == NfsOp::stat64 && metadata(call.path)) {
                paths.push_back(call.path);
                stated.insert(call.path);
            } else if (call.op == NfsOp::open2) {
                if (!stated.erase(call.path)) paths.push_back(call.path);
                open_by_path.insert(call.path);
            } else if (call.op == NfsOp::close) {
                open_by_path.erase(call.path);
            } else if (call.op == NfsOp::lookup && metadata(call.path)) {
                paths.push_back(call.path);
                looked_up.insert(call.path);
            } else if (call.op == NfsOp::pread && call.offset == 0 &&
                       !open_by_path.count(call.path) && !looked_up.erase(call.path)) {
                paths.push_back(call.path);
            }
        }
        return paths;
    }

    void TearDown() override {
        if (port())
            for (BPTR l : held_)
                dos().UnLock(l);
        held_.clear();
        HandlerFixture::TearDown();
    }

    std::vector<BPTR> held_;
};
