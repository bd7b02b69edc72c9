/*
 * Derives a per-process folder path from gtest's running test and hands it back freshly created.
 */
#include "support/test_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>

std::filesystem::path fresh_test_folder() {
    // Null outside a running test, so call this only from a test or its fixture.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "corvane-" + std::string(info->test_suite_name()) + "-" + info->name() +
                       "-" + std::to_string(getpid());
    std::replace(name.begin(), name.end(), '/', '_');
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}
