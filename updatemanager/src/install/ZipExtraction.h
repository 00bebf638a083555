#pragma once

#include <filesystem>

namespace Velmora::UpdateManager {

// Unpacks every entry of the ZIP archive into destination, keeping its folder structure and the
// entries' Unix permission bits. Returns false when the archive cannot be opened or is not a ZIP
// archive (an error that ends the unpacking); an unsafe or broken single entry is skipped.
//
// Nothing is written outside destination: names that climb out or are absolute are skipped, and
// so is any entry whose way there passes a symbolic link leading outside. Symbolic-link entries
// are skipped, never created. An existing file in an entry's place is replaced, not written into.
// Entries that fail their checksum are not kept. Runs on the calling thread and blocks until done.
bool ExtractZip(const std::filesystem::path& archive, const std::filesystem::path& destination);

}  // namespace Velmora::UpdateManager
