/*
 * Writes the content to a sibling file first, then renames that over the target.
 */
#include "platform/files/durable_file.h"

#include "platform/files/file_rename.h"

namespace Velmora::Platform {

std::optional<SystemError> WriteFileDurably(const std::filesystem::path& file,
                                            const std::string& content) {
    std::filesystem::path temporary = file;
    temporary += ".new";
    std::optional<SystemError> failure = WriteFileAndFlush(temporary, content);
    if (!failure) failure = RenameFile(temporary, file);
    if (failure) {
        RemoveFile(temporary);
        return failure;
    }
    // The target is already replaced here, so a failure concerns only the new name's durability.
    return FlushFolder(file.parent_path());
}

}  // namespace Velmora::Platform
