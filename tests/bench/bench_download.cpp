// Downloads one file through the updater's own background downloader and verifies it.
// Usage: bench_download URL DESTINATION EXPECTED_SIZE EXPECTED_MD5 [EXPECTED_SHA256]
// With a SHA-256 the item is the one a resources answer offering both digests makes, so the file
// is verified against the SHA-256. Exits 0 when the file arrived whole and verified, 1 otherwise.

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "updatemanager/src/download/BackgroundDownloader.h"

using Velmora::UpdateManager::BackgroundDownloader;
using Velmora::UpdateManager::DownloaderState;
using Velmora::UpdateManager::DownloadItem;

namespace {

const char* StateName(DownloaderState state) {
    switch (state) {
        case DownloaderState::Idle:
            return "Idle";
        case DownloaderState::Running:
            return "Running";
        case DownloaderState::Interrupted:
            return "Interrupted";
        case DownloaderState::Paused:
            return "Paused";
        case DownloaderState::Completed:
            return "Completed";
        case DownloaderState::Failed:
            return "Failed";
    }
    return "unknown";
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 5 && argc != 6) {
        std::cerr << "usage: " << argv[0]
                  << " URL DESTINATION EXPECTED_SIZE EXPECTED_MD5 [EXPECTED_SHA256]\n";
        return 1;
    }
    DownloadItem item;
    item.url = argv[1];
    item.destination = argv[2];
    item.expectedSize = std::stoll(argv[3]);
    item.checksum = argv[4];
    if (argc == 6) item.sha256 = argv[5];

    BackgroundDownloader downloader;
    downloader.Download(item, true);
    DownloaderState state = downloader.GetState();
    // The engine polls the same way; a short period keeps the delay it adds to the timing small.
    while (state == DownloaderState::Idle || state == DownloaderState::Running) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        state = downloader.GetState();
    }
    std::cout << StateName(state) << '\n';
    return state == DownloaderState::Completed ? 0 : 1;
}
