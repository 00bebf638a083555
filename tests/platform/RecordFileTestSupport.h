/*
 * Gives record file tests a folder of their own, plain byte access to the files in it and a
 * listing of what it holds. A test can put raw bytes in place, run the record code, then compare
 * contents and names.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>

#include "platform/files/record_file.h"

namespace Velmora::Platform {

// A folder of its own for the records of each case.
class RecordFileTest : public testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("record_file_test_" + std::to_string(std::random_device()()));
        // False when the folder already exists, so a clash of random numbers fails the test
        // instead of mixing two cases' files.
        ASSERT_TRUE(std::filesystem::create_directory(folder));
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    static void Write(const std::filesystem::path& file, const std::string& bytes) {
        std::ofstream(file, std::ios::binary) << bytes;
    }
    static std::string Read(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Sorted, since directory order is unspecified; leftover temporaries show up too.
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.insert(entry.path().filename().u8string());
        }
        return names;
    }

    std::filesystem::path folder;
};

// A name WriteRecordFile could have given a temporary of `record`.
inline std::string TemporaryName(const std::string& record) {
    return record + ".new-0123456789abcdef";
}

}  // namespace Velmora::Platform
