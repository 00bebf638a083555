#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>

#include "tests/support/TestCertificates.h"
#include "tests/support/TestSigning.h"
#include "trust/signed_file.h"
#include "trust/trusted_publishers.h"

// What the signature suites of every system share: a folder of the test's own, files in it, and
// the test publisher as the only trusted one.
namespace Velmora::Trust::SignatureTests {

namespace fs = std::filesystem;

constexpr char kMarker[] = "~Installer signature appended~\n";
constexpr std::size_t kTrailerSize = 8 + sizeof(kMarker) - 1;

inline std::string ReadBytes(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string Quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// Bytes that are neither text nor repetitive, NULs included.
inline std::string BinaryContent(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 12345;
    for (char& byte : bytes) {
        state = state * 1103515245 + 12345;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Seconds since 1970, `days` days from now.
inline std::int64_t DaysFromNow(long days) {
    return static_cast<std::int64_t>(std::time(nullptr)) + std::int64_t{days} * 24 * 60 * 60;
}

class CodeSignatureTest : public testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() /
                 ("signed_file_test_" + std::to_string(std::random_device()()));
        ASSERT_TRUE(fs::create_directory(folder));
        SetTrustedPublishersFile(TestSupport::PublisherCaFile());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // `content` in a file of the folder, signed as scripts/sign-installer signs it, with a
    // timestamp from the authority at `timestampUrl` when it is not empty.
    fs::path SignedFile(const std::string& name, const std::string& content,
                        const fs::path& key = TestSupport::SignerKeyFile(),
                        const fs::path& certificate = TestSupport::SignerCertificateFile(),
                        const std::string& timestampUrl = "") {
        const fs::path file = folder / name;
        WriteBytes(file, content);
        EXPECT_TRUE(TestSupport::SignForTests(file, key, certificate, timestampUrl)) << name;
        return file;
    }

    fs::path folder;
};

}  // namespace Velmora::Trust::SignatureTests
