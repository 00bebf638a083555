#pragma once

#include <string>

namespace Velmora::UpdateManager {

// Throws std::range_error when text is not valid UTF-8, the encoding the server sends its
// release notes in.
void RequireUtf8(const std::string& text);

// Writes the release notes of the product (productType, productId), UTF-8 HTML, to
// destDir/<productType>_<productId>.html below our style header, with typographic quotation
// marks made plain, replacing an earlier file. destDir is created when missing, but only when
// its parent folder exists. Returns the file's "file://" URL; empty when nothing was written.
// A file-system error is logged on "description" and gives an empty URL.
std::string WriteReleaseNotesFile(const std::string& destDir, const std::string& productType,
                                  const std::string& productId, const std::string& html);

}  // namespace Velmora::UpdateManager
