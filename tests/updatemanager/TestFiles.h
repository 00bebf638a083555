#pragma once

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>
#include <Poco/SHA2Engine.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

// Files for tests: a private folder, contents, checksums.
namespace UpdateManagerTests {

// A folder of its own for each test, removed afterwards.
class TempFolder {
public:
    TempFolder() {
        // A number drawn once per test program keeps programs that run side by side apart.
        static const unsigned program = std::random_device()();
        static int counter = 0;
        path = std::filesystem::temp_directory_path() /
               ("updatemanager_test_" + std::to_string(program) + "_" + std::to_string(++counter));
        std::filesystem::create_directories(path);
    }
    // What cannot be removed stays behind rather than end the test program.
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path operator/(const std::string& name) const { return path / name; }

    std::filesystem::path path;
};

inline std::string RandomBody(std::size_t size, unsigned seed = 7) {
    std::mt19937 random(seed);
    std::string body(size, '\0');
    for (char& c : body) c = static_cast<char>(random());
    return body;
}

inline std::string Md5(const std::string& text) {
    Poco::MD5Engine md5;
    md5.update(text);
    return Poco::DigestEngine::digestToHex(md5.digest());
}

inline std::string Sha256(const std::string& text) {
    Poco::SHA2Engine sha256(Poco::SHA2Engine::SHA_256);
    sha256.update(text);
    return Poco::DigestEngine::digestToHex(sha256.digest());
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file read as text: the line ends a system writes in text files (\r\n on Windows) read as
// "\n".
inline std::string ReadTextFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace UpdateManagerTests
