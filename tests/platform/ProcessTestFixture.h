#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/Environment.h"

namespace Velmora::Platform {

// The test program doubles as the child (see process_test.cpp): started with
// PROCESS_TEST_CHILD_EXIT set, it writes the arguments it was given, one a line, to
// PROCESS_TEST_CHILD_RECORD (when set) and exits with that code before any test runs.
class ProcessTest : public testing::Test {
protected:
    void SetUp() override {
        self = TestSupport::ThisProgramPath();
        folder = std::filesystem::temp_directory_path() /
                 ("process_test_" + std::to_string(TestSupport::CurrentProcessId()));
        std::filesystem::create_directories(folder);
        record = folder / "record.txt";
    }
    void TearDown() override {
        TestSupport::UnsetEnvironmentVariableForTest("PROCESS_TEST_CHILD_EXIT");
        TestSupport::UnsetEnvironmentVariableForTest("PROCESS_TEST_CHILD_RECORD");
        std::filesystem::remove_all(folder);
    }

    void ChildExitsWith(int code, bool recordArguments = false) {
        TestSupport::SetEnvironmentVariableForTest("PROCESS_TEST_CHILD_EXIT", std::to_string(code));
        if (recordArguments) {
            TestSupport::SetEnvironmentVariableForTest("PROCESS_TEST_CHILD_RECORD",
                                                       record.u8string());
        }
    }

    std::vector<std::string> RecordedLines() const {
        std::vector<std::string> lines;
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // The program's own path in double quotes, as a command line's first word.
    std::string QuotedSelf() const { return "\"" + self.u8string() + "\""; }

    std::filesystem::path self;
    std::filesystem::path folder;
    std::filesystem::path record;
};

}  // namespace Velmora::Platform
