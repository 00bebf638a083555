#include "updatemanager/src/download/FileChecks.h"

#include <Poco/DigestStream.h>
#include <Poco/MD5Engine.h>

#include <fstream>
#include <iomanip>
#include <sstream>

namespace Velmora::UpdateManager {

std::string ComputeFileMd5(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return {};
    std::ifstream file(path, std::ios::binary);
    ::Poco::MD5Engine md5;
    ::Poco::DigestOutputStream digest(md5);
    char block[8192];
    while (file.read(block, sizeof block) || file.gcount() > 0) {
        digest.write(block, file.gcount());
    }
    digest.close();
    return ::Poco::DigestEngine::digestToHex(md5.digest());
}

std::int64_t GetFileSizeOrZero(const std::filesystem::path& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

std::string QuotedPath(const std::filesystem::path& path) {
    std::ostringstream text;
    text << std::quoted(path.string(), '"', '&');
    return text.str();
}

}  // namespace Velmora::UpdateManager
