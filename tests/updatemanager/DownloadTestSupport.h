#pragma once

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include "foundation/SSLContextInitializer.h"
#include "tests/support/TestCertificates.h"
#include "updatemanager/src/download/BackgroundDownloader.h"

namespace DownloadTests {

// A folder of its own for each test, removed afterwards.
class TempFolder {
public:
    TempFolder() {
        static int counter = 0;
        path = std::filesystem::temp_directory_path() /
               ("download_test_" + std::to_string(getpid()) + "_" + std::to_string(++counter));
        std::filesystem::create_directories(path);
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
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

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Waits until the state is one the task ends in; a hang guard, not a time limit under test.
inline Velmora::UpdateManager::DownloaderState WaitForEnd(
    const Velmora::UpdateManager::BackgroundDownloader& downloader) {
    using namespace Velmora::UpdateManager;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
        const DownloaderState state = downloader.GetState();
        if (state != Idle && state != Running) return state;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return downloader.GetState();
}

template <typename Condition>
inline bool WaitUntil(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The process's TLS set-up, trusting the test CA in place of the system's roots.
inline void UseTestTls() {
    static const bool ready = [] {
        setenv("SSL_CERT_FILE", TestSupport::CaCertificateFile().c_str(), 1);
        static Velmora::Poco::SSLContextInitializer tls;
        return true;
    }();
    (void)ready;
}

}  // namespace DownloadTests
