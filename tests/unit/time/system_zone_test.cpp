#include "time/system_zone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <unistd.h>

namespace {

void put_be32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>(v >> shift & 0xff);
}

// A TZif file with one transition and one type, in both blocks, and the given footer line.
std::string tzif(char version, const std::string& footer) {
    auto header = [&](std::string& out) {
        out += "TZif";
        out += version;
        out += std::string(15, '\0');
        for (uint32_t count : {0u, 0u, 0u, 1u, 1u, 4u}) // isut, isstd, leap, time, type, char
            put_be32(out, count);
    };
    std::string file;
    header(file);
    file += std::string(4, '\x01') + '\0' + std::string(6, '\0') + "CET" + '\0';
    if (version == '\0') return file;
    header(file);
    file += std::string(8, '\x01') + '\0' + std::string(6, '\0') + "CET" + '\0';
    file += '\n' + footer + '\n';
    return file;
}

TEST(TzifFooter, ReadsTheRuleAfterBothBlocks) {
    EXPECT_EQ(tzif_footer(tzif('2', "CET-1CEST,M3.5.0,M10.5.0/3")), "CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(tzif_footer(tzif('3', "<+03>-3")), "<+03>-3");
    EXPECT_EQ(tzif_footer(tzif('\0', "")), std::nullopt); // version 1 has no footer
    EXPECT_EQ(tzif_footer(tzif('2', "")), std::nullopt);  // a zone no rule can describe
    EXPECT_EQ(tzif_footer("not a zone file at all, but long enough to hold a header......"),
              std::nullopt);
    // Every cut of a valid file is refused, never read past its end.
    std::string whole = tzif('2', "EST5EDT,M3.2.0,M11.1.0");
    for (size_t length = 0; length < whole.size(); ++length)
        EXPECT_EQ(tzif_footer(std::string_view(whole).substr(0, length)), std::nullopt) << length;
    // Counts that point far beyond the file.
    std::string huge = whole;
    huge[20 + 4 * 3] = '\xff';
    EXPECT_EQ(tzif_footer(huge), std::nullopt);
}

// Runs the hook under a TZ and TZDIR of the test's choosing.
class SystemZoneName : public testing::Test {
  protected:
    void SetUp() override {
        dir_ =
            std::filesystem::temp_directory_path() / ("corvane-zone-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        for (const char* name : {"TZ", "TZDIR"})
            if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
    }
    void TearDown() override {
        unsetenv("TZ");
        unsetenv("TZDIR");
        for (auto& [name, value] : saved_)
            setenv(name.c_str(), value.c_str(), 1);
        tzset();
        std::filesystem::remove_all(dir_);
    }
    std::string write(const std::string& name, const std::string& content) {
        std::filesystem::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
    bool run(const char* tz) {
        if (tz)
            setenv("TZ", tz, 1);
        else
            unsetenv("TZ");
        std::memset(zone, 'x', sizeof zone);
        std::memset(message, 'x', sizeof message);
        return system_zone_name(zone, sizeof zone, message, sizeof message);
    }

    std::filesystem::path dir_;
    std::vector<std::pair<std::string, std::string>> saved_;
    char zone[136];
    char message[136];
};

TEST_F(SystemZoneName, ReadsTheZoneFileThatTzNames) {
    std::string path = write("Rome", tzif('2', "CET-1CEST,M3.5.0,M10.5.0/3"));
    ASSERT_TRUE(run(path.c_str()));
    EXPECT_STREQ(zone, "CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(std::string(message), "fuso di sistema da " + path);

    ASSERT_TRUE(run((":" + path).c_str()));
    EXPECT_STREQ(zone, "CET-1CEST,M3.5.0,M10.5.0/3");

    setenv("TZDIR", dir_.c_str(), 1);
    ASSERT_TRUE(run("Rome"));
    EXPECT_STREQ(zone, "CET-1CEST,M3.5.0,M10.5.0/3");
}

TEST_F(SystemZoneName, HandsOnATzThatNamesNoFileAndFailsOnFilesWithoutRule) {
    setenv("TZDIR", dir_.c_str(), 1);
    ASSERT_TRUE(run("EST5EDT,M3.2.0,M11.1.0"));
    EXPECT_STREQ(zone, "EST5EDT,M3.2.0,M11.1.0");
    EXPECT_STREQ(message, "fuso di sistema dalla variabile TZ");

    ASSERT_TRUE(run(""));
    EXPECT_STREQ(zone, "UTC0");

    std::string old = write("Old", tzif('\0', ""));
    EXPECT_FALSE(run(old.c_str()));
    EXPECT_STREQ(zone, "");
    EXPECT_EQ(std::string(message), "fuso di sistema: " + old + " senza regola POSIX");

    // A TZ too long for the buffer is not cut into some other zone.
    EXPECT_FALSE(run(std::string(200, 'A').c_str()));
    EXPECT_STREQ(zone, "");
}

TEST_F(SystemZoneName, WithoutTzReadsLocaltime) {
    std::ifstream in("/etc/localtime", std::ios::binary);
    if (!in) GTEST_SKIP() << "no /etc/localtime on this host";
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::optional<std::string> rule = tzif_footer(content);
    EXPECT_EQ(run(nullptr), rule.has_value());
    if (rule) {
        EXPECT_EQ(zone, *rule);
        EXPECT_STREQ(message, "fuso di sistema da /etc/localtime");
    }
}

} // namespace
