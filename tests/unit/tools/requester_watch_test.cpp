#include "tools/command_table.h"
#include "tools/requester_watch.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// A requester as the handler opens it, from this thread.
class OpenRequester {
  public:
    OpenRequester(const char* title, const char* body, const char* gadgets) {
        EasyStruct easy{sizeof(EasyStruct), 0, title, body, gadgets};
        window_ = BuildEasyRequestArgs(nullptr, &easy, 0, nullptr);
    }
    ~OpenRequester() { FreeSysRequest(window_); }
    OpenRequester(const OpenRequester&) = delete;
    OpenRequester& operator=(const OpenRequester&) = delete;

    Window* window() const { return window_; }
    LONG answer() const { return SysReqHandler(window_, nullptr, false); }

  private:
    Window* window_;
};

constexpr LONG NO_ANSWER_YET = -2;

TEST(RequesterWatch, ShowsEachRequesterOnceWithNumberedButtons) {
    std::ostringstream out;
    RequesterWatch watch;
    EXPECT_FALSE(watch.show_new(out));

    OpenRequester requester("NFS0: NFS", "The NFS server caf\xE9 does not answer.", "Retry|Cancel");
    ASSERT_NE(requester.window(), nullptr);
    EXPECT_TRUE(watch.show_new(out));
    // Widths are counted in characters: the UTF-8 é takes one column like the rest.
    EXPECT_EQ(out.str(), "+-- NFS0: NFS -------------------------+\n"
                         "| The NFS server caf\xC3\xA9 does not answer. |\n"
                         "|                                      |\n"
                         "| [1] Retry    [0] Cancel              |\n"
                         "+--------------------------------------+\n"
                         "Answer with: Answer 1 / Answer 0\n");
    out.str("");
    EXPECT_FALSE(watch.show_new(out));
    EXPECT_EQ(out.str(), "");
}

// The box is as wide as its widest part: here the title, and a body of several lines.
TEST(RequesterWatch, TheBoxFitsTheWidestOfTitleTextAndButtons) {
    RequesterView view{};
    view.title = "A rather long requester title";
    view.body = "One\nTwo\n";
    view.gadgets = {"OK"};
    EXPECT_EQ(format_requester(view), "+-- A rather long requester title -+\n"
                                      "| One                              |\n"
                                      "| Two                              |\n"
                                      "|                                  |\n"
                                      "| [0] OK                           |\n"
                                      "+----------------------------------+\n"
                                      "Answer with: Answer 0\n");
}

TEST(RequesterWatch, ButtonsAreNumberedFromTheLeftWithZeroForTheLast) {
    EXPECT_EQ(requester_button_number(0, 2), 1);
    EXPECT_EQ(requester_button_number(1, 2), 0);
    EXPECT_EQ(requester_button_number(1, 3), 2);
    EXPECT_EQ(requester_button_number(0, 1), 0);
}

TEST(RequesterWatch, AnswerCommandChoosesAButtonOfTheNewestRequester) {
    std::ostringstream out;
    StartedHandler none;
    Session session(none, "NFS0", out);
    EXPECT_EQ(run_command_line("Answer 1", session).rc, RETURN_WARN);
    EXPECT_EQ(out.str(), "No requester is open\n") << "a warning, not an error line";
    out.str("");

    OpenRequester older("A", "first", "Retry|Cancel");
    OpenRequester newer("B", "second", "Retry|Cancel");
    EXPECT_EQ(run_command_line("Answer", session).error, ERROR_REQUIRED_ARG_MISSING);
    EXPECT_EQ(run_command_line("Answer one", session).error, ERROR_BAD_NUMBER);
    EXPECT_EQ(run_command_line("Answer 2", session).error,
              ERROR_BAD_NUMBER); // two buttons: 1 and 0
    EXPECT_EQ(run_command_line("Answer -1", session).error, ERROR_BAD_NUMBER);
    EXPECT_EQ(newer.answer(), NO_ANSWER_YET);

    EXPECT_EQ(run_command_line("answer 0", session).error, 0);
    EXPECT_EQ(newer.answer(), 0);
    EXPECT_EQ(older.answer(), NO_ANSWER_YET);
    // The answered one stays open until its owner takes the answer; the next goes to the older.
    EXPECT_EQ(run_command_line("Answer 1", session).error, 0);
    EXPECT_EQ(older.answer(), 1);
    EXPECT_EQ(run_command_line("Answer 1", session).rc, RETURN_WARN);

    // Answered before the shell showed them: nothing is left to show.
    EXPECT_FALSE(session.requesters().show_new(out));
}

TEST(RequesterWatch, AnAutomaticAnswerChoosesTheButtonOfEveryRequesterShown) {
    std::ostringstream out;
    RequesterWatch watch;
    watch.set_auto_answer(0);
    OpenRequester first("A", "first", "Retry|Cancel");
    OpenRequester second("B", "second", "Retry|Cancel");
    EXPECT_TRUE(watch.show_new(out));
    EXPECT_EQ(first.answer(), 0);
    EXPECT_EQ(second.answer(), 0);
    EXPECT_NE(out.str().find("Answer with: Answer 1 / Answer 0\nAnswer 0\n"), std::string::npos)
        << out.str();
    EXPECT_EQ(watch.answer(1), ERROR_OBJECT_NOT_FOUND) << "none is left unanswered";

    // A button the requester does not have leaves it open.
    watch.set_auto_answer(2);
    OpenRequester third("C", "third", "Retry|Cancel");
    out.str("");
    EXPECT_TRUE(watch.show_new(out));
    EXPECT_EQ(third.answer(), NO_ANSWER_YET);
    EXPECT_NE(out.str().find("Answer 2: no such button\n"), std::string::npos) << out.str();
}

} // namespace
