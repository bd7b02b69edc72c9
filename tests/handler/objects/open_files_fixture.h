// Files opened through packets, as dos.library sends them: a FileHandle of the caller's for each
// open, the handler's record in its fh_Arg1, transfers from and into the test's buffers.
#pragma once

#include "support/handler_fixture.h"

#include "platform/exec.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

class OpenFilesFixture : public HandlerFixture {
  protected:
    // One open file of the test; its handle is ended and freed with the test.
    struct File {
        FileHandle* fh = nullptr;
        SIPTR arg() const { return fh ? fh->fh_Arg1 : 0; }
    };

    // The open packet of type on name (relative to dir, 0 the root), with a fresh FileHandle.
    PacketResult open(LONG type, const std::string& name, File* opened = nullptr, BPTR dir = 0) {
        auto* fh = static_cast<FileHandle*>(AllocVec(sizeof(FileHandle), MEMF_PUBLIC | MEMF_CLEAR));
        handles_.push_back(fh);
        BSTR bname = make_bstr(name);
        PacketResult r = send(type, {MKBADDR(fh), dir, bname});
        FreeVec(BADDR(bname));
        if (opened) opened->fh = r.res1 == DOSTRUE ? fh : nullptr;
        return r;
    }
    // A file the test expects to open.
    File opened(LONG type, const std::string& name) {
        File f;
        PacketResult r = open(type, name, &f);
        EXPECT_EQ(r.res1, DOSTRUE) << name << ": error " << r.res2;
        return f;
    }
    PacketResult read(const File& f, char* buffer, LONG length) {
        return send(ACTION_READ, {f.arg(), reinterpret_cast<SIPTR>(buffer), length});
    }
    // Reads length bytes and gives back what the answer counted.
    std::string read_text(const File& f, LONG length) {
        std::string buffer(size_t(length), '\0');
        PacketResult r = read(f, buffer.data(), length);
        EXPECT_GE(r.res1, 0) << "error " << r.res2;
        buffer.resize(size_t(std::max<SIPTR>(r.res1, 0)));
        return buffer;
    }
    PacketResult write(const File& f, const std::string& data) {
        return send(ACTION_WRITE,
                    {f.arg(), reinterpret_cast<SIPTR>(data.data()), LONG(data.size())});
    }
    PacketResult seek(const File& f, LONG offset, LONG mode) {
        return send(ACTION_SEEK, {f.arg(), offset, mode});
    }
    PacketResult end(File& f) {
        PacketResult r = send(ACTION_END, {f.arg()});
        if (f.fh) f.fh->fh_Arg1 = 0; // the record is gone; its address may come back
        f.fh = nullptr;
        return r;
    }
    // The pread or pwrite calls made since the counts were reset: (offset, count) each.
    std::vector<std::pair<uint64_t, uint64_t>> transfers(NfsOp op) {
        std::vector<std::pair<uint64_t, uint64_t>> out;
        for (const FakeNfsCall& call : nfs().calls())
            if (call.op == op) out.emplace_back(call.offset, call.count);
        return out;
    }
    std::vector<int> open_flags() {
        std::vector<int> out;
        for (const FakeNfsCall& call : nfs().calls())
            if (call.op == NfsOp::open2) out.push_back(call.flags);
        return out;
    }

    void TearDown() override {
        // Whatever the test left open is ended before the handler is asked to go.
        if (port())
            for (FileHandle* fh : handles_)
                if (fh->fh_Arg1) send(ACTION_END, {fh->fh_Arg1});
        HandlerFixture::TearDown();
        for (FileHandle* fh : handles_)
            FreeVec(fh);
    }

  private:
    std::vector<FileHandle*> handles_;
};
