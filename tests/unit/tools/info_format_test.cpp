#include "tools/info_format.h"

#include <gtest/gtest.h>

namespace {

constexpr uint64_t K = 1024;

TEST(InfoFormat, SizesInBinaryUnitsCutNotRounded) {
    struct Case {
        uint64_t bytes;
        std::string_view shown;
    } cases[] = {
        {0, "0.0K"},
        {512, "0.5K"},
        {K, "1.0K"},
        {10 * K - 1, "9.9K"},
        {10 * K, "10K"},
        {837 * K, "837K"},
        {K * K - 1, "1023K"},
        {K * K, "1.0M"},
        {123 * K * K + 1023 * K, "123M"},
        {1288490188, "1.1G"}, // 1.19999... G is not shown as 1.2G
        {1288490189, "1.2G"},
        {3 * K * K * K * K, "3.0T"},
        {UINT64_MAX, "15E"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format_size(c.bytes), c.shown) << c.bytes;
}

InfoData volume(LONG blocks, LONG used, LONG bytes_per_block) {
    return InfoData{.id_NumSoftErrors = 0,
                    .id_UnitNumber = 0,
                    .id_DiskState = ID_VALIDATED,
                    .id_NumBlocks = blocks,
                    .id_NumBlocksUsed = used,
                    .id_BytesPerBlock = bytes_per_block,
                    .id_DiskType = ID_NFS_DISK,
                    .id_VolumeNode = 0,
                    .id_InUse = 0};
}

// Each value must end where its header word ends, as the columns of AmigaDOS Info do.
void expect_under_header(const std::string& line, std::string_view header_word,
                         std::string_view value) {
    const std::string header = INFO_HEADER;
    const size_t header_end = header.find(header_word) + header_word.size();
    const size_t value_at = line.rfind(value);
    ASSERT_NE(value_at, std::string::npos) << line;
    EXPECT_EQ(value_at + value.size(), header_end) << header_word << " in\n"
                                                   << header << "\n"
                                                   << line;
}

TEST(InfoFormat, LineStandsUnderTheHeader) {
    InfoData info = volume(2097152, 524288, 512); // 1 GiB, a quarter used
    info.id_NumSoftErrors = 3;
    const std::string line = format_info_line("NFS0:", info, "Work");
    EXPECT_EQ(line, "NFS0:      1.0G  524288 1572864  25%    3 Read/Write  NFS Work");
    expect_under_header(line, "Size", "1.0G");
    expect_under_header(line, "Used", " 524288");
    expect_under_header(line, "Free", "1572864");
    expect_under_header(line, "Full", "25%");
    expect_under_header(line, "Errs", "   3");
    expect_under_header(line, "Type", "NFS");
    EXPECT_EQ(line.find("Work"), std::string(INFO_HEADER).find("Name"));
}

TEST(InfoFormat, VolumeWithoutStatisticsAndStates) {
    // What the handler answers while it knows no figures: one used block of 512 bytes.
    EXPECT_EQ(format_info_line("NFS0:", volume(1, 1, 512), "NFS0"),
              "NFS0:      0.5K       1       0 100%    0 Read/Write  NFS NFS0");

    InfoData info = volume(1000, 999, 512);
    info.id_DiskState = ID_WRITE_PROTECTED;
    EXPECT_EQ(format_info_line("NFS1:", info, "Docs"),
              "NFS1:      500K     999       1  99%    0 Read Only   NFS Docs");

    info.id_DiskState = ID_VALIDATING;
    info.id_DiskType = 0x444F5301; // DOS\1
    EXPECT_NE(format_info_line("DH0:", info, "System").find(" Validating DOS1 System"),
              std::string::npos);
}

TEST(InfoFormat, MoreUsedThanTotalShowsFullWithNothingFree) {
    EXPECT_EQ(format_info_line("NFS0:", volume(10, 12, 512), "V"),
              "NFS0:      5.0K      12       0 100%    0 Read/Write  NFS V");
}

} // namespace
