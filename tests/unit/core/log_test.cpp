// The log line: its time prefix, its length limit and the file it goes to.
#include "core/log.h"

#include "platform/clock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

class LogLine : public ::testing::Test {
  protected:
    void SetUp() override {
        clock = &use_virtual_clock();
        path = std::filesystem::temp_directory_path() /
               ("corvane-log-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove(path);
    }
    void TearDown() override {
        close_log(hs);
        std::filesystem::remove(path);
        use_host_clock();
    }
    std::string contents() const {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // 2026-03-04 13:05:07 and 23 ticks (0.46 s), local time one hour east of UTC.
    void set_time() {
        clock->set_local_offset(3600);
        clock->set_utc_seconds(1772629507 - 3600);
        clock->advance_us(460000);
    }

    VirtualClock* clock = nullptr;
    HandlerState hs;
    std::filesystem::path path;
};

TEST_F(LogLine, StartsWithTheLocalTimeToTheHundredth) {
    set_time();
    hs.config.log_path = path.string();
    log_line(hs, "   mount %s:%s ...", "host", "/data");
    EXPECT_EQ(contents(), "13:05:07.46    mount host:/data ...\n");
}

TEST_F(LogLine, CutsALongLineAt510Characters) {
    set_time();
    hs.config.log_path = path.string();
    log_line(hs, "%s", std::string(600, 'x').c_str());
    std::string text = contents();
    ASSERT_EQ(text.size(), 511u);
    EXPECT_EQ(text.substr(0, 12), "13:05:07.46 ");
    EXPECT_EQ(text.substr(12, 498), std::string(498, 'x'));
    EXPECT_EQ(text.back(), '\n');
}

TEST_F(LogLine, AppendsToAnExistingFile) {
    {
        std::ofstream out(path);
        out << "earlier\n";
    }
    hs.config.log_path = path.string();
    log_line(hs, "later");
    std::string text = contents();
    EXPECT_EQ(text.rfind("earlier\n", 0), 0u);
    EXPECT_EQ(text.substr(8 + 12), "later\n");
}

TEST_F(LogLine, WritesNothingWithoutLog) {
    log_line(hs, "!! an error");
    trace_reply(hs, nullptr, 0, 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(hs.log_file, 0);
}

TEST_F(LogLine, TriesAgainWhenTheFileCannotBeOpened) {
    hs.config.log_path = (path / "missing-dir" / "log").string();
    log_line(hs, "lost");
    EXPECT_EQ(hs.log_file, 0);
    hs.config.log_path = path.string();
    log_line(hs, "kept");
    EXPECT_NE(contents().find("kept\n"), std::string::npos);
}

} // namespace
