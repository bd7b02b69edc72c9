// The folder of the running test below the host's temporary directory.
#pragma once

#include <filesystem>

// Made empty: "corvane-SUITE-NAME-PID", one entry of the temporary directory whatever the test's
// names hold (a parameterised test's hold a '/'), so that removing it leaves nothing behind.
std::filesystem::path fresh_test_folder();
