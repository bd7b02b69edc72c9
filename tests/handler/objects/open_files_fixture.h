// Files opened as programs open them, through the DOS client: the FileHandle is the client's,
// the handler's record in its fh_Arg1, transfers from and into the test's buffers.
#pragma once

#include "support/handler_fixture.h"

#include <fcntl.h>

#include <algorithm>
#include <string>
#include <vector>

class OpenFilesFixture : public HandlerFixture {
  protected:
    // One open file of the test; it is closed with the test unless the test ends it.
    struct File {
        BPTR file = 0;
        // The handler's record, for packets sent by hand.
        SIPTR arg() const { return file_argument(file); }
    };

    // Opens name (relative to dir, 0 the root) in mode (MODE_OLDFILE, MODE_NEWFILE,
    // MODE_READWRITE).
    PacketResult open(LONG mode, const std::string& name, File* opened = nullptr, BPTR dir = 0) {
        PacketResult r = dos().Open(dir, name, mode);
        if (r.res1) files_.push_back(static_cast<BPTR>(r.res1));
        if (opened) opened->file = static_cast<BPTR>(r.res1);
        return r;
    }
    // A file the test expects to open.
    File opened(LONG mode, const std::string& name) {
        File f;
        PacketResult r = open(mode, name, &f);
        EXPECT_NE(r.res1, 0) << name << ": error " << r.res2;
        return f;
    }
    PacketResult read(const File& f, char* buffer, LONG length) {
        return dos().Read(f.file, buffer, length);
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
        return dos().Write(f.file, data.data(), LONG(data.size()));
    }
    PacketResult seek(const File& f, LONG offset, LONG mode) {
        return dos().Seek(f.file, offset, mode);
    }
    PacketResult end(File& f) {
        files_.erase(std::remove(files_.begin(), files_.end(), f.file), files_.end());
        PacketResult r = dos().Close(f.file);
        f.file = 0;
        return r;
    }
    // The pread or pwrite calls made since the counts were reset: (offset, count) each.
    std::vector<std::pair<uint64_t, uint64_t>> transfers(NfsOp op) {
        std::vector<std::pair<uint64_t, uint64_t>> out;
        for (const FakeNfsCall& call : nfs().calls())
            if (call.op == op) out.emplace_back(call.offset, call.count);
        return out;
    }
    // The flags of the opens by path made since the counts were reset.
    std::vector<int> open_flags() {
        std::vector<int> out;
        for (const FakeNfsCall& call : nfs().calls())
            if (call.op == NfsOp::open2) out.push_back(call.flags);
        return out;
    }
    // The opens by path that the handler's opens with these flags make: all of them, but over
    // the handle cache an open that neither creates nor truncates goes by the handle a look-up
    // gave (an ACCESS at most) and opens nothing by path until it first writes, and an exclusive
    // create is a CREATE in the directory's handle (recorded with O_CREAT | O_EXCL alone).
    static std::vector<int> path_opens(std::vector<int> flags) {
        if (handle_cache_suite()) {
            std::erase_if(flags, [](int f) { return (f & (O_CREAT | O_TRUNC)) == 0; });
            for (int& f : flags)
                if ((f & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) f = O_CREAT | O_EXCL;
        }
        return flags;
    }

    void TearDown() override {
        // Whatever the test left open is closed before the handler is asked to go.
        for (BPTR file : files_)
            (void)dos().Close(file);
        files_.clear();
        HandlerFixture::TearDown();
    }

  private:
    std::vector<BPTR> files_;
};
