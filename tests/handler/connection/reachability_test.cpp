// The server marked unreachable: the requester, its buttons, the background checks that end the
// outage, and the refreshes of the cached root attributes.
#include "connection/reachability.h"
#include "platform/intuition.h"
#include "platform/locale.h"
#include "support/handler_fixture.h"

#include <cstring>
#include <memory>

namespace {

constexpr const char* QUICK = "SERVER=127.0.0.1 EXPORT=/export TIMEOUT=2 LOG=$LOG";
const char* const REQUEST_TIMED_OUT =
    "!! server non raggiungibile (richiesta scaduta): errori immediati fino al ritorno";

class Reachability : public HandlerFixture {
  protected:
    void SetUp() override {
        HandlerFixture::SetUp();
        set_locale_defaults("english.language", 0);
    }
    void TearDown() override {
        HandlerFixture::TearDown();
        reset_locale_defaults();
        for (BSTR b : names_)
            FreeVec(BADDR(b));
    }
    std::unique_ptr<AsyncPacket> post_locate(const char* name) {
        names_.push_back(make_bstr(name));
        return std::make_unique<AsyncPacket>(
            port(), ACTION_LOCATE_OBJECT,
            std::initializer_list<SIPTR>{0, names_.back(), SHARED_LOCK});
    }
    // Mounted with a lock on the root, then the server stops answering and a request times out.
    // The root lock is returned; the server stays silent.
    BPTR go_unreachable_by_request(const std::string& startup = QUICK, int timeout_ticks = 1) {
        EXPECT_EQ(start(startup).res1, DOSTRUE);
        nfs().add_file("/a");
        PacketResult root = dos().Lock(0, "");
        EXPECT_NE(root.res1, 0);
        nfs().hold_replies(true);
        auto a = post_locate("a");
        settle();
        tick(timeout_ticks);
        if (!a->answered()) {
            ADD_FAILURE() << "no time-out";
            return root.res1;
        }
        EXPECT_EQ(a->wait().res2, ERROR_OBJECT_NOT_FOUND);
        EXPECT_TRUE(log_has(REQUEST_TIMED_OUT));
        return root.res1;
    }
    void answer(LONG button) {
        std::vector<RequesterView> open = open_requesters();
        ASSERT_EQ(open.size(), 1u);
        ASSERT_TRUE(answer_requester(open[0].window, button));
        settle();
    }
    std::vector<BSTR> names_;
};

TEST_F(Reachability, ARequestTimeOutShowsTheRequesterAndACheckEndsTheOutage) {
    BPTR root = go_unreachable_by_request();
    std::vector<RequesterView> open = open_requesters();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].title, "NFS0: NFS");
    EXPECT_EQ(open[0].gadgets, (std::vector<std::string>{"Retry", "Cancel"}));
    EXPECT_EQ(dos().Lock(0, "a").res2, ERROR_OBJECT_NOT_FOUND) << "fails at once";

    nfs().hold_replies(false);
    tick(2); // the timed-out context is dropped, then the check is a mount
    EXPECT_TRUE(log_has("   server di nuovo raggiungibile"));
    EXPECT_TRUE(open_requesters().empty()) << "closed without the user";
    PacketResult a = dos().Lock(0, "a");
    EXPECT_NE(a.res1, 0);
    dos().UnLock(a.res1);
    dos().UnLock(root);
}

// The checks come every three ticks, but never beside a mount still running: with TIMEOUT=10
// a check's mount runs five ticks.
struct CheckCase {
    const char* startup;
    int timeout_ticks;
    int ticks;
    size_t mounts;
};

class ReachabilityChecks : public Reachability, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(ReachabilityChecks, ComeEveryThreeTicksAndNoneWhileAMountRuns) {
    const CheckCase& c = GetParam();
    BPTR root = go_unreachable_by_request(c.startup, c.timeout_ticks);
    nfs().reset_counts();
    tick(c.ticks);
    EXPECT_EQ(nfs().count(NfsOp::mount), c.mounts);
    EXPECT_EQ(count_lines("!! server non raggiungibile"), 1u);
    dos().UnLock(root);
}

INSTANTIATE_TEST_SUITE_P(
    Timeouts, ReachabilityChecks,
    ::testing::Values(CheckCase{QUICK, 1, 9, 3},
                      CheckCase{"SERVER=127.0.0.1 EXPORT=/export TIMEOUT=10 LOG=$LOG", 5, 5, 1}));

TEST_F(Reachability, UnderHardNoRequesterAndNoChecks) {
    ASSERT_EQ(start("SERVER=127.0.0.1 EXPORT=/export TIMEOUT=2 HARD=YES LOG=$LOG").res1, DOSTRUE);
    nfs().add_file("/a");
    nfs().hold_replies(true);
    auto a = post_locate("a");
    settle();
    tick(8);
    EXPECT_FALSE(a->answered()) << "kept waiting";
    EXPECT_EQ(count_lines("!! server non raggiungibile"), 0u);
    EXPECT_TRUE(open_requesters().empty());
    nfs().hold_replies(false);
    tick(3);
    PacketResult r = a->wait();
    EXPECT_NE(r.res1, 0);
    dos().UnLock(r.res1);
}

TEST_F(Reachability, CancelStopsTheChecksUntilTheNextAccess) {
    BPTR root = go_unreachable_by_request();
    answer(0);
    EXPECT_TRUE(log_has("   Annulla: niente controlli fino al prossimo accesso"));
    nfs().reset_counts();
    tick(7);
    EXPECT_EQ(nfs().count(NfsOp::any), 0u) << "no checks after Cancel";

    nfs().hold_replies(false);
    PacketResult a = dos().Lock(0, "a");
    EXPECT_NE(a.res1, 0) << "the next access goes to the server";
    EXPECT_TRUE(log_has("   nuovo tentativo di accesso al server"));
    EXPECT_EQ(nfs().count(NfsOp::mount), 1u);
    dos().UnLock(a.res1);
    dos().UnLock(root);
}

TEST_F(Reachability, RetryChecksAtOnceAndShowsTheRequesterAgainWhenThatFails) {
    BPTR root = go_unreachable_by_request();
    tick(1); // the timed-out context is dropped
    nfs().reset_counts();
    answer(1);
    EXPECT_TRUE(log_has("   Riprova: controllo del server"));
    EXPECT_EQ(nfs().count(NfsOp::mount), 1u) << "checked without waiting for the tick";
    EXPECT_TRUE(open_requesters().empty());
    tick(1); // the check's mount times out
    EXPECT_EQ(open_requesters().size(), 1u);
    EXPECT_EQ(count_lines("!! server non raggiungibile"), 1u);
    dos().UnLock(root);
}

// A requester that cannot open leaves the outage working as ever; the next outage tries again.
TEST_F(Reachability, ARequesterThatCannotOpenIsTriedAgainNextTime) {
    fail_next_requester();
    BPTR root = go_unreachable_by_request();
    EXPECT_TRUE(open_requesters().empty());
    EXPECT_EQ(dos().Lock(0, "a").res2, ERROR_OBJECT_NOT_FOUND);
    nfs().hold_replies(false);
    tick(2);
    ASSERT_TRUE(log_has("   server di nuovo raggiungibile"));

    nfs().hold_replies(true);
    auto a = post_locate("a");
    settle();
    tick(1);
    EXPECT_EQ(a->wait().res2, ERROR_OBJECT_NOT_FOUND);
    EXPECT_EQ(count_lines(REQUEST_TIMED_OUT), 2u);
    EXPECT_EQ(open_requesters().size(), 1u);
    dos().UnLock(root);
}

// Texts as the user reads them: the system turns the doubled '%' back into one.
const char* const ITALIAN_BODY =
    "Il server NFS s%1 non risponde.\n\nVolume Work: le richieste falliscono finche'\n"
    "non torna raggiungibile (controllo\nogni pochi secondi).\n\nAnnulla: niente altri "
    "tentativi\nfino al prossimo accesso.";
const char* const ENGLISH_BODY =
    "The NFS server s%1 does not answer.\n\nVolume Work: requests fail until it is\n"
    "reachable again (checked every\nfew seconds).\n\nCancel: no more attempts until\n"
    "the next access.";

struct LanguageCase {
    const char* language;
    bool italian;
};

class RequesterLanguage : public Reachability,
                          public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(RequesterLanguage, TheRequesterSpeaksTheLocalesLanguage) {
    const LanguageCase& c = GetParam();
    set_locale_defaults(c.language, 0);
    nfs().set_server_name("s%1");
    ASSERT_EQ(start("SERVER=s%1 EXPORT=/export VOLUME=Work TIMEOUT=2 LOG=$LOG", "WORK").res1,
              DOSTRUE);
    nfs().hold_replies(true);
    auto a = post_locate("a");
    settle();
    tick(1); // the mount goes unanswered
    EXPECT_EQ(a->wait().res2, ERROR_OBJECT_NOT_FOUND);
    EXPECT_TRUE(log_has(
        "!! server non raggiungibile (mount senza risposta): errori immediati fino al ritorno"));
    std::vector<RequesterView> open = open_requesters();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].title, "WORK: NFS");
    EXPECT_EQ(open[0].body, c.italian ? ITALIAN_BODY : ENGLISH_BODY);
    EXPECT_EQ(open[0].gadgets, c.italian ? (std::vector<std::string>{"Riprova", "Annulla"})
                                         : (std::vector<std::string>{"Retry", "Cancel"}));
    die();
    EXPECT_TRUE(open_requesters().empty()) << "the exit closes it";
}

INSTANTIATE_TEST_SUITE_P(Languages, RequesterLanguage,
                         ::testing::Values(LanguageCase{"italiano.language", true},
                                           LanguageCase{"ITALIANO.language", true},
                                           LanguageCase{"it", false},
                                           LanguageCase{"deutsch.language", false}));

TEST(RequesterText, DoublesPercentAndCutsAtTheBuffer) {
    struct Case {
        const char* before;
        const char* piece;
        const char* after;
    };
    for (const Case& c :
         {Case{"", "50%", "50%%"}, Case{"ab", "cde%", "abcde%%"}, Case{"abc", "defgh", "abcdef"},
          Case{"abcdef", "%", "abcdef"}, Case{"abcdefg", "x", "abcdefg"}}) {
        char buffer[8];
        std::strcpy(buffer, c.before);
        append_requester_text(buffer, sizeof buffer, c.piece);
        EXPECT_STREQ(buffer, c.after) << c.before << " + " << c.piece;
    }
}

TEST_F(Reachability, TheRootLockRefreshesItsAttributesAtMostEveryTwoTicks) {
    ASSERT_EQ(start(QUICK).res1, DOSTRUE);
    dos().UnLock(dos().Lock(0, "").res1); // mounted, the root's attributes cached
    nfs().reset_counts();
    dos().UnLock(dos().Lock(0, "").res1);
    EXPECT_EQ(nfs().count(NfsOp::stat64), 0u) << "fresh";
    tick(2);
    dos().UnLock(dos().Lock(0, "").res1);
    dos().UnLock(dos().Lock(0, "").res1);
    settle();
    EXPECT_EQ(nfs().count(NfsOp::stat64), 1u);
}

TEST_F(Reachability, ARefreshThatTimesOutMarksTheServerUnreachable) {
    ASSERT_EQ(start(QUICK).res1, DOSTRUE);
    dos().UnLock(dos().Lock(0, "").res1);
    tick(2);
    nfs().hold_replies(true);
    dos().UnLock(dos().Lock(0, "").res1); // answered from the cache; the refresh hangs
    tick(1);
    EXPECT_TRUE(log_has("!! server non raggiungibile (aggiornamento della radice scaduto): "
                        "errori immediati fino al ritorno"));
    EXPECT_EQ(open_requesters().size(), 1u);
    tick(1);
    EXPECT_EQ(count_lines("!! connessione persa (richiesta fallita)"), 1u)
        << "the next check runs on a fresh context";
    nfs().reset_counts();
    PacketResult root = dos().Lock(0, "");
    EXPECT_NE(root.res1, 0) << "the root stays lockable";
    EXPECT_EQ(nfs().count(NfsOp::stat64), 0u) << "no refresh while unreachable";
    dos().UnLock(root.res1);
}

} // namespace
