#pragma once

#include <chrono>
#include <thread>

#include "TestFiles.h"
#include "foundation/SSLContextInitializer.h"
#include "tests/support/Environment.h"
#include "tests/support/TestCertificates.h"
#include "updatemanager/src/download/BackgroundDownloader.h"

namespace UpdateManagerTests {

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

// The item that downloads url into destination and verifies it against body's size and MD5.
inline Velmora::UpdateManager::DownloadItem ItemFor(const std::string& url,
                                                    const std::filesystem::path& destination,
                                                    const std::string& body) {
    return {url, destination.string(), Md5(body), "", static_cast<std::int64_t>(body.size()), 0,
            ""};
}

// Downloads item, resuming from a partial file, and waits for the outcome.
inline Velmora::UpdateManager::DownloaderState DownloadAndWait(
    Velmora::UpdateManager::BackgroundDownloader& downloader,
    const Velmora::UpdateManager::DownloadItem& item) {
    downloader.Download(item, true);
    return WaitForEnd(downloader);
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
        TestSupport::SetEnvironmentVariableForTest("SSL_CERT_FILE",
                                                   TestSupport::CaCertificateFile().string());
        static Velmora::Poco::SSLContextInitializer tls;
        return true;
    }();
    (void)ready;
}

}  // namespace UpdateManagerTests
