#include "updatemanager/src/download/BackgroundDownloader.h"

#include <Poco/String.h>
#include <Poco/URI.h>

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "foundation/CLog.h"
#include "foundation/CTiming.h"
#include "platform/files/writable_file.h"
#include "platform/text/utf8_path.h"
#include "updatemanager/src/download/DownloadFileStream.h"
#include "updatemanager/src/download/ErrorText.h"
#include "updatemanager/src/download/FileChecks.h"
#include "updatemanager/src/download/PartialDownload.h"
#include "updatemanager/src/download/UrlForLog.h"

namespace Velmora::UpdateManager {

namespace {

const std::string downloadChannel = "download";
// Bytes at the end of a partial file that are fetched again, since they may be damaged.
constexpr std::int64_t resumeOverlap = 32768;
// The destination's write buffer: a fast transfer writes in blocks of this size.
constexpr std::size_t fileBufferBytes = 256 * 1024;

void Log(int level, const std::string& text) {
    CLog::Instance()->Log(level, text, downloadChannel);
}

// Whether the link is one the updater fetches: http or https, or one without a scheme, taken as
// http. Any other scheme ("ftp://", "file://", ...), and a link that begins with "ftp" without
// one, is not fetched.
bool IsFetched(const std::string& url) {
    const std::size_t schemeEnd = url.find("://");
    const std::string scheme =
        ::Poco::toLower(url.substr(0, schemeEnd == std::string::npos ? 3 : schemeEnd));
    if (schemeEnd == std::string::npos) return scheme != "ftp";
    return scheme == "http" || scheme == "https";
}

// The digest the item is to be verified with; none when it gives no expected value.
std::optional<DigestAlgorithm> AlgorithmFor(const DownloadItem& item) {
    if (!item.sha256.empty()) return DigestAlgorithm::Sha256;
    if (!item.checksum.empty()) return DigestAlgorithm::Md5;
    return std::nullopt;
}

}  // namespace

BackgroundDownloader::BackgroundDownloader(LowSpeedLimit lowSpeed)
    : transfer(lowSpeed), fileBuffer(fileBufferBytes) {}

BackgroundDownloader::~BackgroundDownloader() {
    try {
        Stop();
    } catch (const std::exception& error) {
        Log(4, std::string("Download task ended with an error: ") + error.what());
    }
}

void BackgroundDownloader::Download(const DownloadItem& item, bool single) {
    Stop();
    if (single) currentIndex = -1;

    std::int64_t size = item.downloadedSize;
    try {
        const std::filesystem::path destination = Platform::PathFromUtf8(item.destination);
        if (std::filesystem::exists(destination)) {
            size = static_cast<std::int64_t>(std::filesystem::file_size(destination));
        }
    } catch (const std::exception& error) {
        Log(4, "Error while reading file size for" + item.destination + " : " + error.what());
    }
    state = Idle;
    progress =
        item.expectedSize > 0
            ? std::min(1.0, static_cast<double>(size) / static_cast<double>(item.expectedSize))
            : 0.0;
    keepRunning = 1;

    if (!IsFetched(item.url)) {
        // Ended at once, as a failed download: never a task that waits for nothing.
        Log(4, "The download link " + UrlForLog(item.url) +
                   " is not an http or https link: it is not fetched");
        state = Failed;
        task = std::async(std::launch::async, [] {});
        return;
    }
    task = std::async(std::launch::async, [this, item, single] {
        if (single) {
            DownloadFile(item);
            return;
        }
        // Every item may have been skipped: then there is nothing left to fetch.
        if (queue.empty()) {
            currentIndex = -1;
            state = Completed;
            return;
        }
        while (currentIndex != -1 && (state == Idle || state == Running)) {
            DownloadFile(queue[currentIndex]);
        }
    });
}

void BackgroundDownloader::StartDownloads(const std::vector<DownloadItem>& items) {
    if (items.empty()) return;
    // Wait for a running task before the lists it reads are replaced; the skip list must
    // survive until it has been applied.
    StopTask();
    queue.clear();
    checksums.assign(items.size(), std::string());
    extensions.assign(items.size(), std::string());
    totalSize = 0;
    for (const DownloadItem& item : items) {
        if (std::find(skipHashes.begin(), skipHashes.end(), item.hash) != skipHashes.end()) {
            continue;
        }
        queue.push_back(item);
        totalSize += item.expectedSize;
    }
    currentIndex = 0;
    Download(items[0], false);
}

void BackgroundDownloader::Stop() {
    skipHashes.clear();
    StopTask();
}

void BackgroundDownloader::StopTask() {
    keepRunning.exchange(0);
    if (task.valid()) task.get();
}

void BackgroundDownloader::SkipHash(const std::string& hash) { skipHashes.push_back(hash); }

double BackgroundDownloader::GetProgress() const {
    const int index = currentIndex;
    if (index == -1) return progress;
    if (totalSize == 0 || index >= static_cast<int>(queue.size())) return 0.0;
    double done = 0.0;
    for (int i = 0; i < index; ++i) done += static_cast<double>(queue[i].expectedSize);
    done += static_cast<double>(queue[index].expectedSize) * progress;
    return done / static_cast<double>(totalSize);
}

DownloaderState BackgroundDownloader::BrokenOffState() const {
    return currentBytes > resumeOverlap ? Interrupted : Failed;
}

void BackgroundDownloader::DownloadFile(const DownloadItem& item) {
    const std::filesystem::path path = Platform::PathFromUtf8(item.destination);
    Log(1, "HttpDownload Start " + UrlForLog(item.url) + " -> " + QuotedPath(path) +
               " (expected size: " + std::to_string(item.expectedSize) +
               ", checksum: " + item.checksum);
    try {
        const bool hasScheme = item.url.find("://") != std::string::npos;
        const std::string requestUrl =
            ::Poco::URI(hasScheme ? item.url : "http://" + item.url).toString();
        state = Running;

        // Everything is decided from the file as opened: never through a link that took the
        // partial file's place between runs, and never a FIFO or device, which would hang or
        // swallow the bytes.
        std::optional<Platform::WritableFile> file;
        file.emplace(path, Platform::ExistingContent::kept);
        if (!file->isOpen()) {
            EndOnFileError(item, path, "cannot open the file for writing", file->openError());
            return;
        }
        std::int64_t resume = item.downloadedSize;
        bool startAfresh = resume != static_cast<std::int64_t>(file->size());
        if (!startAfresh && resume > 0) {
            resume = resume <= resumeOverlap ? 0 : resume - resumeOverlap;
        }
        // A partial file left by an earlier run says what it is a part of; a part of another
        // file, or of another version of it, is not resumed.
        std::optional<PartialDownloadRecord> record = ReadPartialRecord(path);
        if (record && !record->Describes(item)) record.reset();
        if (resume > 0 && !record && std::filesystem::exists(PartialRecordPathOf(path))) {
            startAfresh = true;
        }
        if (startAfresh) {
            resume = 0;
            if (!ReopenEmpty(file, item, path)) return;
        }
        progress = item.expectedSize > 0 && item.downloadedSize >= 0
                       ? std::min(1.0, static_cast<double>(item.downloadedSize) /
                                           static_cast<double>(item.expectedSize))
                       : 0.0;
        currentBytes = resume;

        std::optional<DownloadFileStream> out;
        out.emplace(*file, static_cast<std::uint64_t>(resume), fileBuffer);
        written.reset();
        // Running while the file arrived whole; else the state it ends in, once it is flushed.
        DownloaderState outcome = Running;
        {
            CTiming timing("Download " + Platform::PathToUtf8(path), 2, true);
            transfer.SetStartOffset(resume);
            transfer.SetExpectedSize(std::max<std::int64_t>(item.expectedSize, 0));
            std::map<std::string, std::string> headers;
            if (resume > 0 && record) headers["If-Range"] = record->validator;
            transfer.Open(requestUrl, headers);
            if (transfer.IsAccepted() && resume > 0 && record &&
                transfer.GetStartOffset() == resume &&
                transfer.GetValidator() != record->validator) {
                // The server ignored the condition: the range is of another version.
                Log(3,
                    "The server sent part of another version of the file: starting again "
                    "from byte 0.");
                transfer.SetStartOffset(0);
                transfer.Open(requestUrl, {});
            }
            if (transfer.IsAccepted() && transfer.GetStartOffset() != resume) {
                // The server sent the whole file: it replaces what was kept.
                out.reset();
                if (!ReopenEmpty(file, item, path)) return;
                out.emplace(*file, 0, fileBuffer);
                resume = 0;
                currentBytes = 0;
            }
            const std::int64_t announced = transfer.GetContentLength();
            // The size the answer gave is the one to hold the file to, whatever the server says.
            expectedTotal = item.expectedSize > 0 ? item.expectedSize
                            : announced == -1     ? 0
                                                  : resume + announced;
            if (transfer.IsAccepted() && resume == 0) {
                // Before the first byte reaches the file: a part without it is never resumed
                // by a later run.
                if (transfer.GetValidator().empty() ||
                    !WritePartialRecord(path, {item.url, item.expectedSize, item.sha256,
                                               item.checksum, transfer.GetValidator()})) {
                    RemovePartialRecord(path);
                }
            }
            if (transfer.IsAccepted()) {
                if (currentIndex == -1) {
                    fileExtension = transfer.GetExtension();
                } else {
                    extensions[currentIndex] = transfer.GetExtension();
                }
                if (const std::optional<DigestAlgorithm> algorithm = AlgorithmFor(item)) {
                    // The bytes kept before the resume offset begin the file: hashed once here,
                    // they and the bytes to come make the whole file's digest.
                    Digest kept(*algorithm);
                    if (resume == 0 || HashFilePrefix(path, resume, kept)) {
                        written.emplace(std::move(kept));
                    }
                }
                progress = transfer.GetProgress();
                outcome = TransferBody(*out);
            } else {
                outcome = transfer.GetStatus() == HttpDownloadStatus::ConnectionFailed
                              ? Interrupted
                              : BrokenOffState();
            }
        }
        // What is still buffered belongs to the file, whether it arrived whole or not: a later
        // run goes on from there. A write that failed leaves the file short of what the digest
        // saw; the system's reason says why, rather than a size or checksum found wrong.
        out->Flush();
        std::optional<Platform::SystemError> failure = out->failure();
        const std::optional<Platform::SystemError> closing = file->Close();
        if (!failure) failure = closing;
        if (failure) {
            EndOnFileError(item, path, "cannot write the file", *failure);
            return;
        }
        // Only now, so that whoever sees the download end finds the file as it stays.
        state = outcome;
        // Only a file that arrived whole is verified.
        if (state != Running) written.reset();

        if (state == Running) {
            Log(1, "Download complete (" + QuotedPath(path) + ")");
            const DownloaderState verified = VerifyDownload(item, currentIndex, path);
            // Whole now: its confirm file, or its removal when it failed, takes over.
            RemovePartialRecord(path);
            CompleteItem(verified);
        }
    } catch (const std::exception& error) {
        Log(4, "Error while downloading " + UrlForLog(item.url) + " to " + QuotedPath(path) +
                   " : " + ErrorText(error));
        written.reset();
        state = BrokenOffState();
    }
}

DownloaderState BackgroundDownloader::TransferBody(DownloadFileStream& file) {
    std::function<void(const char*, std::size_t)> hash;
    if (written) hash = [this](const char* data, std::size_t size) { written->Update(data, size); };
    while (transfer.HasMoreData()) {
        const std::int64_t got = transfer.ReadChunk(file, hash);
        // The caller ends the item with the system's reason.
        if (file.failure()) return Failed;
        if (got == 0) {
            // A body that passed the expected size would be refused again on a restart.
            if (!transfer.IsAccepted()) return Failed;
            // A body of unknown length may end right after a full chunk: that is its end,
            // not a break, and HasMoreData tells which.
            if (transfer.HasMoreData() || transfer.GetStatus() != HttpDownloadStatus::Complete) {
                return Interrupted;
            }
            break;
        }
        progress = transfer.GetProgress();
        currentBytes = transfer.GetOutputPosition();
        if (keepRunning.exchange(1) == 0) return Paused;
    }
    if (transfer.GetStatus() == HttpDownloadStatus::Interrupted) return Interrupted;
    if (transfer.GetStatus() != HttpDownloadStatus::Complete) return BrokenOffState();
    return Running;
}

bool BackgroundDownloader::ReopenEmpty(std::optional<Platform::WritableFile>& file,
                                       const DownloadItem& item,
                                       const std::filesystem::path& path) {
    file.reset();
    file.emplace(path, Platform::ExistingContent::discarded);
    if (file->isOpen()) return true;
    EndOnFileError(item, path, "cannot empty the partial file", file->openError());
    return false;
}

// A program holding the file for a moment (a scanner looking at it) has let go by the time the
// download is restarted; anything else (a full disk, a link where the file was) would only fail
// the same way again. The partial file and its record stay for a later run either way.
void BackgroundDownloader::EndOnFileError(const DownloadItem& item,
                                          const std::filesystem::path& path,
                                          const std::string& what,
                                          const Platform::SystemError& error) {
    Log(4, "Error while downloading " + UrlForLog(item.url) + " to " + QuotedPath(path) + " : " +
               what + ": " + Platform::ErrorText(error));
    written.reset();
    state = Platform::IsHeldByAnotherProgram(error) ? Interrupted : Failed;
}

DownloaderState BackgroundDownloader::VerifyDownload(const DownloadItem& item, int index,
                                                     const std::filesystem::path& path) {
    DownloaderState result = Completed;
    if (expectedTotal <= 0) {
        Log(4, "Invalid expected size for " + item.destination + " (" +
                   std::to_string(expectedTotal) + ")");
    } else {
        currentBytes = GetFileSizeOrZero(path);
        if (currentBytes != expectedTotal) {
            Log(4, "The size of " + QuotedPath(path) + " is " + std::to_string(currentBytes) +
                       " while " + std::to_string(expectedTotal) + " is expected");
            result = Failed;
        }
    }
    fileChecksum.clear();
    fileSha256.clear();
    if (index != -1) checksums[index].clear();
    const std::string& expected = item.sha256.empty() ? item.checksum : item.sha256;
    if (!expected.empty()) {
        const std::optional<std::string> digest = ComputedDigest(item, path);
        if (!digest) return Failed;
        const std::string& computed = *digest;
        // The slots hold MD5s; a file verified by its SHA-256 leaves its slot empty.
        if (item.sha256.empty()) {
            (index != -1 ? checksums[index] : fileChecksum) = computed;
        } else if (index == -1) {
            fileSha256 = computed;
        }
        Log(0, (item.sha256.empty() ? "Checksum : '" : "SHA-256 : '") + computed +
                   "'. Expected: '" + expected + "'");
        if (computed != expected) {
            Log(4, "Bad checksum for " + QuotedPath(path));
            result = Failed;
        }
    } else {
        Log(3, "No expected checksum for " + QuotedPath(path) + ". Can't verify download.");
    }
    return result;
}

// The digest of the bytes written when they make the whole file; otherwise, as for a file that
// was not written whole by this transfer, the digest of the file as read. Nothing, and a log line
// with the system's reason, when the file cannot be read (another program may hold it).
std::optional<std::string> BackgroundDownloader::ComputedDigest(const DownloadItem& item,
                                                                const std::filesystem::path& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    const bool whole =
        written && !error && static_cast<std::int64_t>(size) == written->BytesHashed();
    if (whole) {
        const std::string computed = written->Finish();
        written.reset();
        return computed;
    }
    written.reset();
    FileDigest read = ComputeFileDigest(
        path, item.sha256.empty() ? DigestAlgorithm::Md5 : DigestAlgorithm::Sha256);
    if (read.failure) {
        Log(4, "Cannot read " + QuotedPath(path) +
                   " to verify its checksum: " + Platform::ErrorText(*read.failure));
        return std::nullopt;
    }
    return read.hex;
}

void BackgroundDownloader::CompleteItem(DownloaderState verification) {
    if (verification == Failed) {
        state = Failed;
    } else if (currentIndex == -1) {
        state = Completed;
    } else if (currentIndex == static_cast<int>(queue.size()) - 1) {
        currentIndex = -1;
        state = Completed;
    } else {
        state = Running;
        // The finished item's progress must not be read as the next one's: a reader would count
        // that item as done too.
        progress = 0.0;
        ++currentIndex;
    }
}

}  // namespace Velmora::UpdateManager
