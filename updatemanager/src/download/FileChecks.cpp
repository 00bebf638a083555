#include "updatemanager/src/download/FileChecks.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <vector>

#include "platform/utf8_path.h"

namespace Velmora::UpdateManager {

namespace {

std::atomic<std::int64_t> bytesHashedFromFiles{0};

// Feeds up to limit bytes of file to digest (all of it for -1); returns how many it read.
std::int64_t HashStream(std::ifstream& file, std::int64_t limit, Digest& digest) {
    std::vector<char> block(256 * 1024);
    std::int64_t hashed = 0;
    while (limit == -1 || hashed < limit) {
        auto wanted = static_cast<std::streamsize>(block.size());
        if (limit != -1) wanted = std::min<std::streamsize>(wanted, limit - hashed);
        file.read(block.data(), wanted);
        const std::streamsize count = file.gcount();
        if (count <= 0) break;
        digest.Update(block.data(), static_cast<std::size_t>(count));
        hashed += count;
        bytesHashedFromFiles += count;
    }
    return hashed;
}

}  // namespace

std::string ComputeFileDigest(const std::filesystem::path& path, DigestAlgorithm algorithm) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return {};
    std::ifstream file(path, std::ios::binary);
    Digest digest(algorithm);
    HashStream(file, -1, digest);
    return digest.Finish();
}

std::string ComputeFileMd5(const std::filesystem::path& path) {
    return ComputeFileDigest(path, DigestAlgorithm::Md5);
}

bool HashFilePrefix(const std::filesystem::path& path, std::int64_t bytes, Digest& digest) {
    std::ifstream file(path, std::ios::binary);
    return file && HashStream(file, bytes, digest) == bytes;
}

std::int64_t BytesHashedFromFiles() { return bytesHashedFromFiles; }

std::int64_t GetFileSizeOrZero(const std::filesystem::path& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

std::string QuotedPath(const std::filesystem::path& path) {
    std::ostringstream text;
    text << std::quoted(Platform::PathToUtf8(path), '"', '&');
    return text.str();
}

}  // namespace Velmora::UpdateManager
