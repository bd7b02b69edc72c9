#include "support/fake_nfs/server_state.h"

#include <sys/eventfd.h>
#include <unistd.h>

FakeOutcome fake_failure(const std::string& what, int status) {
    FakeOutcome out;
    out.status = status;
    out.text = "NFS: " + what + " failed with " + nfs_status_name(status) + "(" +
               std::to_string(status) + ")";
    return out;
}

void FakeLink::wake() const {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}

void FakeLink::drain() const {
    uint64_t count = 0;
    [[maybe_unused]] ssize_t n = ::read(fd, &count, sizeof count);
}

FakeServerState::FakeServerState() {
    // 4 GiB of 4 KiB blocks, a quarter in use.
    statvfs.f_bsize = 4096;
    statvfs.f_frsize = 4096;
    statvfs.f_blocks = 1048576;
    statvfs.f_bfree = 786432;
    statvfs.f_bavail = 786432;
    statvfs.f_files = 262144;
    statvfs.f_ffree = 200000;
    statvfs.f_favail = 200000;
    statvfs.f_namemax = FakeTree::MAX_NAME;
}

bool fault_applies(NfsOp armed, NfsOp op) {
    if (armed == op || armed == NfsOp::any) return true;
    switch (op) {
    case NfsOp::readdirplus: return armed == NfsOp::opendir;
    case NfsOp::lookup: return armed == NfsOp::stat64 || armed == NfsOp::lstat64;
    case NfsOp::access: return armed == NfsOp::open2;
    default: return false;
    }
}

std::optional<FakeArmedFault> FakeServerState::take(FakeFault kind, NfsOp op) {
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->kind != kind || !fault_applies(it->op, op)) continue;
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        FakeArmedFault found = *it;
        if (it->times > 0 && --it->times == 0) faults.erase(it);
        return found;
    }
    return std::nullopt;
}

void FakeServerState::interleave_before(NfsOp op) {
    for (auto it = interleaves.begin(); it != interleaves.end(); ++it) {
        if (!fault_applies(it->op, op)) continue;
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        std::function<void(FakeTree&)> change = std::move(it->change);
        interleaves.erase(it);
        change(tree);
        return;
    }
}

void FakeServerState::answer(FakePendingCall& call) {
    call.outcome = call.fail_status ? fake_failure(call.what, *call.fail_status) : call.work(*this);
    FakeOutcome& out = call.outcome;
    if (call.read_limit && out.status > 0)
        if (auto* bytes = std::get_if<std::string>(&out.payload);
            bytes && bytes->size() > *call.read_limit) {
            bytes->resize(*call.read_limit);
            out.status = int(bytes->size());
        }
    if (call.odd_status) out.status = *call.odd_status;
    if (out.status < 0 && out.text.empty()) out.text = fake_failure(call.what, out.status).text;
    call.work = nullptr;
    call.ready = true;
}

void FakeServerState::release(FakeLink& link) {
    if (link.dropped) return;
    bool any = false;
    for (auto& call : link.pending) {
        if (call->ready) continue;
        answer(*call);
        any = true;
    }
    if (any) link.wake();
}
