// The backend's own part of every call, against a scripted library: this test program supplies
// the libnfs functions below itself, so that a call can complete the way 4.0.0 does at its
// edges (inside the start call, with a failure after the callback, never) without a server.
// The context underneath is a real one that makes no connection.
#include "net/libnfs_backend.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

// How the next scripted start behaves.
enum class Script {
    CALL_BACK_AND_FAIL, // runs the callback inside the start, then returns -1
    FAIL,               // returns -1, no callback
    KEEP,               // returns 0 and keeps the callback for the test to run
};

struct Kept {
    nfs_cb cb = nullptr;
    void* private_data = nullptr;
    // The reply the next nfs_service delivers to it.
    int reply_status = 0;
    void* reply_data = nullptr;
};

Script script = Script::KEEP;
int callback_status = 0; // what CALL_BACK_AND_FAIL reports
Kept kept;

int scripted_start(nfs_context* nfs, nfs_cb cb, void* private_data) {
    switch (script) {
    case Script::CALL_BACK_AND_FAIL:
        cb(callback_status, nfs, const_cast<char*>("scripted failure"), private_data);
        return -1;
    case Script::FAIL: return -1;
    case Script::KEEP: kept = {cb, private_data}; return 0;
    }
    return -1;
}

} // namespace

extern "C" int nfs_ftruncate_async(nfs_context* nfs, nfsfh*, uint64_t, nfs_cb cb,
                                   void* private_data) {
    return scripted_start(nfs, cb, private_data);
}

extern "C" int nfs_fsync_async(nfs_context* nfs, nfsfh*, nfs_cb cb, void* private_data) {
    return scripted_start(nfs, cb, private_data);
}

extern "C" int nfs_service(nfs_context* nfs, int) {
    if (kept.cb)
        std::exchange(kept.cb, nullptr)(kept.reply_status, nfs, kept.reply_data, kept.private_data);
    return 0;
}

extern "C" int nfs_pread_async(nfs_context* nfs, nfsfh*, uint64_t, uint64_t, nfs_cb cb,
                               void* private_data) {
    return scripted_start(nfs, cb, private_data);
}

namespace {

struct Completions {
    std::vector<int> statuses;
    std::vector<std::string> texts;
};

void record(int status, NfsContext*, void* data, void* private_data) {
    auto* c = static_cast<Completions*>(private_data);
    c->statuses.push_back(status);
    c->texts.push_back(status < 0 && data ? static_cast<const char*>(data) : "");
}

NfsFile* const ANY_FILE = reinterpret_cast<NfsFile*>(0x1000);

class LibnfsBackendCallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        context_ = LibnfsBackend().init_context();
        ASSERT_TRUE(context_);
        kept = {};
    }
    // Delivers the reply of the kept call from inside the context's service, as the library
    // does.
    void reply(int status, void* data) {
        ASSERT_NE(kept.cb, nullptr);
        kept.reply_status = status;
        kept.reply_data = data;
        context_->service(NFS_POLLIN_EVENT);
    }

    std::unique_ptr<NfsContext> context_;
    Completions done_;
};

TEST_F(LibnfsBackendCallTest, ACallbackInsideAFailedStartCountsAsStarted) {
    // The caller is told the call started, and hears of it exactly once.
    script = Script::CALL_BACK_AND_FAIL;
    callback_status = -12; // ENOMEM
    EXPECT_EQ(context_->ftruncate_async(ANY_FILE, 0, record, &done_), 0);
    ASSERT_EQ(done_.statuses.size(), 1u);
    EXPECT_EQ(done_.statuses[0], -12);
    EXPECT_EQ(done_.texts[0], "scripted failure");
}

TEST_F(LibnfsBackendCallTest, AStartThatFailsAloneGivesNoCallback) {
    script = Script::FAIL;
    EXPECT_NE(context_->fsync_async(ANY_FILE, record, &done_), 0);
    context_.reset();
    EXPECT_TRUE(done_.statuses.empty());
}

TEST_F(LibnfsBackendCallTest, StatusesAreTranslatedOnTheWayUp) {
    script = Script::KEEP;
    ASSERT_EQ(context_->fsync_async(ANY_FILE, record, &done_), 0);
    reply(-116, const_cast<char*>("NFS: stale")); // Linux ESTALE
    ASSERT_EQ(done_.statuses.size(), 1u);
    EXPECT_EQ(done_.statuses[0], -70);
    EXPECT_EQ(done_.texts[0], "NFS: stale");
}

TEST_F(LibnfsBackendCallTest, ACallTheLibraryForgetsIsCompletedByTheDestruction) {
    script = Script::KEEP;
    ASSERT_EQ(context_->fsync_async(ANY_FILE, record, &done_), 0);
    context_.reset(); // the real destruction knows nothing of the scripted call
    ASSERT_EQ(done_.statuses.size(), 1u);
    EXPECT_EQ(done_.statuses[0], -4);
    EXPECT_EQ(done_.texts[0], "Command was cancelled");
}

TEST_F(LibnfsBackendCallTest, ReadDataIsCopiedAndNeverPastTheCount) {
    struct Case {
        const char* what;
        int library_status;
        int status;
        size_t bytes_copied;
    } cases[] = {
        {"the whole count", 8, 8, 8}, {"a short read", 3, 3, 3},
        {"end of file", 0, 0, 0},     {"a reply longer than asked", 9, -14, 0},
        {"an error", -5, -5, 0},
    };
    const char library_data[] = "0123456789abcdef";
    for (const Case& k : cases) {
        char buffer[8 + 4];
        std::memset(buffer, '.', sizeof buffer);
        Completions done;
        script = Script::KEEP;
        ASSERT_EQ(context_->pread_async(ANY_FILE, buffer, 8, 0, record, &done), 0) << k.what;
        reply(k.library_status, const_cast<char*>(library_data));
        ASSERT_EQ(done.statuses.size(), 1u) << k.what;
        EXPECT_EQ(done.statuses[0], k.status) << k.what;
        EXPECT_EQ(std::string(buffer, k.bytes_copied), std::string(library_data, k.bytes_copied))
            << k.what;
        EXPECT_EQ(std::string(buffer + k.bytes_copied, sizeof buffer - k.bytes_copied),
                  std::string(sizeof buffer - k.bytes_copied, '.'))
            << k.what << ": written beyond what was read";
    }
}

// A context destroyed from inside one of its own callbacks stops the process at once instead
// of returning into the library's freed state.
std::unique_ptr<NfsContext>* destroyed_from_callback = nullptr;
void destroy_from_callback(int, NfsContext*, void*, void*) {
    destroyed_from_callback->reset();
}

TEST_F(LibnfsBackendCallTest, DestructionInsideItsOwnCallbackIsRefused) {
    EXPECT_DEATH(
        {
            destroyed_from_callback = &context_;
            script = Script::KEEP;
            context_->fsync_async(ANY_FILE, destroy_from_callback, nullptr);
            reply(0, nullptr);
        },
        "destroyed inside one of its own calls");
}

struct NamedBackend final : NfsBackend {
    std::unique_ptr<NfsContext> init_context() override { return nullptr; }
};

TEST(NfsBackendChoice, TheLibraryUnlessATestInstalledAnother) {
    std::unique_ptr<NfsContext> real = nfs_backend().init_context();
    EXPECT_NE(dynamic_cast<LibnfsContext*>(real.get()), nullptr);
    NamedBackend fake;
    set_nfs_backend(&fake);
    EXPECT_EQ(&nfs_backend(), &fake);
    set_nfs_backend(nullptr);
    EXPECT_NE(&nfs_backend(), &fake);
}

} // namespace
