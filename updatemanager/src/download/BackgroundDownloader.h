#pragma once

#include <atomic>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/writable_file.h"
#include "updatemanager/src/download/DigestThread.h"
#include "updatemanager/src/download/DownloadFileStream.h"
#include "updatemanager/src/download/DownloadItem.h"
#include "updatemanager/src/download/HttpDownload.h"

namespace Velmora::UpdateManager {

enum DownloaderState { Idle, Running, Interrupted, Paused, Completed, Failed };

// Fetches one file, or an ordered list of files, on a background task, resuming partial files
// and verifying each by size and by SHA-256 when the item gives one, else by MD5. The digest is
// computed from the bytes as they are written, after those of a partial file kept on disk, so a
// file is not read again to verify it. The engine's thread starts, stops and reads it; only the
// task writes the transfer's results. Results (checksums, extensions, queue) may be read once
// the state is final.
// The file is written only as a regular file, never through a link or into a FIFO or device. A
// file that cannot be opened or written ends the item as Failed with the system's reason (a full
// disk), keeping the partial file and its record for a later run; only a file another program
// holds for a moment ends it as Interrupted, to be restarted.
class BackgroundDownloader {
public:
    explicit BackgroundDownloader(LowSpeedLimit lowSpeed = {});
    ~BackgroundDownloader();

    BackgroundDownloader(const BackgroundDownloader&) = delete;
    BackgroundDownloader& operator=(const BackgroundDownloader&) = delete;

    // Starts fetching item alone (single) or the queue from currentIndex on; returns at once.
    void Download(const DownloadItem& item, bool single);
    // Starts fetching items in order, less those whose hash was skipped; nothing for no items.
    void StartDownloads(const std::vector<DownloadItem>& items);
    // Asks the task to stop after its current chunk and waits for it; empties the skip list.
    // An exception that escaped the task comes out here.
    void Stop();
    void SkipHash(const std::string& hash);

    double GetProgress() const;
    DownloaderState GetState() const { return state; }
    std::int64_t GetCurrentBytes() const { return currentBytes; }
    // The MD5 computed in verification; empty when the file was verified by its SHA-256 or not
    // at all.
    const std::string& GetFileChecksum() const { return fileChecksum; }
    // The SHA-256 computed in verification; empty when the file was verified by its MD5 or not
    // at all. A queued file's is its item's.
    const std::string& GetFileSha256() const { return fileSha256; }
    const std::string& GetFileExtension() const { return fileExtension; }
    // One per queued file, as GetFileChecksum.
    const std::vector<std::string>& GetChecksums() const { return checksums; }
    const std::vector<std::string>& GetExtensions() const { return extensions; }
    const std::vector<DownloadItem>& GetQueue() const { return queue; }

private:
    void StopTask();
    void DownloadFile(const DownloadItem& item);
    // Running when the body arrived whole; otherwise the state the item ends in.
    DownloaderState TransferBody(DownloadFileStream& file);
    // Opens the file again, emptied; false, the item ended, when it cannot be.
    bool ReopenEmpty(std::optional<Platform::WritableFile>& file, const DownloadItem& item,
                     const std::filesystem::path& path);
    void EndOnFileError(const DownloadItem& item, const std::filesystem::path& path,
                        const std::string& what, const Platform::SystemError& error);
    std::optional<std::string> ComputedDigest(const DownloadItem& item,
                                              const std::filesystem::path& path);
    DownloaderState VerifyDownload(const DownloadItem& item, int index,
                                   const std::filesystem::path& path);
    void CompleteItem(DownloaderState verification);
    DownloaderState BrokenOffState() const;

    std::future<void> task;
    std::atomic<int> keepRunning{0};
    std::atomic<double> progress{0.0};
    std::atomic<DownloaderState> state{Idle};
    HttpDownload transfer;
    // The digest of the current file's bytes so far, while they all went to the file; empty
    // when the item has nothing to be verified against or the digest does not describe the file.
    std::optional<DigestThread> written;
    // The destination's write buffer, large enough that a fast transfer writes in large blocks.
    std::vector<char> fileBuffer;
    std::atomic<std::int64_t> currentBytes{0};
    std::int64_t expectedTotal = 0;
    std::string fileChecksum;
    std::string fileSha256;
    std::vector<std::string> checksums;
    std::string fileExtension;
    std::vector<std::string> extensions;
    std::vector<DownloadItem> queue;
    std::atomic<int> currentIndex{-1};
    std::int64_t totalSize = 0;
    std::vector<std::string> skipHashes;
};

}  // namespace Velmora::UpdateManager
