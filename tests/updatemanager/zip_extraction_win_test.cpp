#include "ZipExtractionTestSupport.h"

namespace Velmora::UpdateManager::ZipTests {

// Windows names cannot hold "?". (A path too long to create, as on POSIX, does not serve here:
// Wine creates folders beyond the length that its own removal then refuses.)
std::string UnwritableEntryName() { return "lib/what?.txt"; }

}  // namespace Velmora::UpdateManager::ZipTests
