/*
 * Helpers for tests that read the version out of PE images: load a fixture's bytes, patch numbers
 * in them, write the result to a scratch folder and compare the version read from there. Fixtures
 * themselves stay untouched, as changes are made to the copy in memory.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/system/version_resource.h"
#include "tests/support/Environment.h"

namespace VersionResourceTest {

namespace fs = std::filesystem;
using Velmora::Platform::FixedFileVersion;
using Velmora::Platform::ReadFixedFileVersion;

// The PE images built from tests/fixtures/pe by PeFixtures.cmake.
inline fs::path Fixture(const std::string& name) { return fs::path(PE_FIXTURES_DIR) / name; }

inline std::vector<std::uint8_t> ReadBytes(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const fs::path& file, const std::uint8_t* bytes, std::size_t count) {
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
}

// Goes from the highest byte down: bytes 34 12 with width 2 give 0x12, then 0x1234. Width is at
// most 4, and the caller keeps offset + width within the bytes.
inline std::uint32_t Little(const std::vector<std::uint8_t>& bytes, std::size_t offset, int width) {
    std::uint32_t value = 0;
    for (int index = width - 1; index >= 0; --index) value = (value << 8) | bytes[offset + index];
    return value;
}

// Reverse of Little: 0x1234 with width 2 is stored as 34 12. Higher bits that don't fit the width
// are dropped.
inline void PutLittle(std::vector<std::uint8_t>& bytes, std::size_t offset, int width,
                      std::uint32_t value) {
    for (int index = 0; index < width; ++index)
        bytes[offset + index] = (value >> (8 * index)) & 0xFF;
}

// Optional, so a failed read prints as "nullopt" next to the expected words.
inline std::optional<std::pair<std::uint32_t, std::uint32_t>> Words(
    const std::optional<FixedFileVersion>& version) {
    if (!version) return std::nullopt;
    return std::make_pair(version->fileVersionMS, version->fileVersionLS);
}

class ScratchFolder {
public:
    ScratchFolder() {
        // Numbers the folders of one process; the process id keeps parallel runs apart.
        static int count = 0;
        path_ = fs::temp_directory_path() /
                ("version_resource_test_" + std::to_string(TestSupport::CurrentProcessId()) + "_" +
                 std::to_string(++count));
        std::error_code error;
        fs::create_directories(path_, error);
        // An empty path tells the test that there is no folder, and the destructor to remove
        // nothing.
        if (error) path_.clear();
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace VersionResourceTest
