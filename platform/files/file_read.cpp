/*
 * Collects a file's blocks into a string and stops once the limit is passed.
 */
#include "platform/files/file_read.h"

#include <algorithm>

namespace Velmora::Platform {

std::optional<SystemError> ReadFileUpTo(const std::filesystem::path& path, std::size_t limit,
                                        std::string& text) {
    text.clear();
    return ReadFileInBlocks(path, [&text, limit](const char* data, std::size_t size) {
        // With limit 10 and blocks of 8, it keeps 8 bytes, then 3: a size of 11 shows the file is
        // longer.
        text.append(data, std::min(size, limit + 1 - text.size()));
        return text.size() <= limit;
    });
}

}  // namespace Velmora::Platform
