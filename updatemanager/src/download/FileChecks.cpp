/*
 * Hashes files block by block, whole or up to a given length, and adds small helpers for sizes and
 * log text. Both hashing routes go through HashFile, which reports a read failure apart from the
 * count of bytes hashed, so a short file can be told from an unreadable one.
 */
#include "updatemanager/src/download/FileChecks.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "platform/files/file_read.h"
#include "platform/text/utf8_path.h"

namespace Velmora::UpdateManager {

namespace {

// Feeds up to limit bytes of the file to digest (all of it for -1); how many it read, or why it
// could not read.
std::optional<Platform::SystemError> HashFile(const std::filesystem::path& path, std::int64_t limit,
                                              Digest& digest, std::int64_t& hashed) {
    hashed = 0;
    return Platform::ReadFileInBlocks(path, [&](const char* data, std::size_t size) {
        // With limit 100 and blocks of 64 bytes, the first block gives 64 and the second 36; the
        // count then equals the limit and reading ends.
        const auto wanted = limit == -1 ? static_cast<std::int64_t>(size)
                                        : std::min(static_cast<std::int64_t>(size), limit - hashed);
        digest.Update(data, static_cast<std::size_t>(wanted));
        hashed += wanted;
        return limit == -1 || hashed < limit;
    });
}

}  // namespace

FileDigest ComputeFileDigest(const std::filesystem::path& path, DigestAlgorithm algorithm) {
    Digest digest(algorithm);
    std::int64_t hashed = 0;
    if (auto failure = HashFile(path, -1, digest, hashed)) return {{}, std::move(failure)};
    return {digest.Finish(), std::nullopt};
}

std::string ComputeFileMd5(const std::filesystem::path& path) {
    return ComputeFileDigest(path, DigestAlgorithm::Md5).hex;
}

bool HashFilePrefix(const std::filesystem::path& path, std::int64_t bytes, Digest& digest) {
    std::int64_t hashed = 0;
    // A file that is too short is no read failure, so the count decides. After false, digest may
    // already hold some bytes.
    return !HashFile(path, bytes, digest, hashed) && hashed == bytes;
}

std::int64_t GetFileSizeOrZero(const std::filesystem::path& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    // On an error file_size returns the largest uintmax_t, which the cast alone would turn into
    // -1.
    return error ? 0 : static_cast<std::int64_t>(size);
}

std::string QuotedPath(const std::filesystem::path& path) {
    std::ostringstream text;
    // The default escape character would double each backslash of a Windows path.
    text << std::quoted(Platform::PathToUtf8(path), '"', '&');
    return text.str();
}

}  // namespace Velmora::UpdateManager
