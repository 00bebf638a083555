#pragma once

#include <cstdint>
#include <string>

namespace Velmora::UpdateManager {

// One file to fetch. The destination is UTF-8 (Platform::PathFromUtf8 makes it a path).
struct DownloadItem {
    std::string url;
    std::string destination;
    std::string checksum;  // expected MD5, lower-case hex; empty: not verified
    std::string sha256;    // expected SHA-256, lower-case hex; when given, verified instead of MD5
    std::int64_t expectedSize = 0;
    std::int64_t downloadedSize = 0;  // what the caller believes is already on disk
    std::string hash;                 // the component's content hash; empty for a full installer
};

}  // namespace Velmora::UpdateManager
