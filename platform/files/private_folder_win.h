#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/system/system_error.h"

namespace Velmora::Platform {

// The security descriptor, in self-relative form, that CreatePrivateFolder gives a new folder:
// a protected DACL granting the process token's user full control and the administrators group
// reading and running, both inherited by files and folders inside. Exposed for the tests: Wine 8
// keeps no descriptor given at creation (it reads back one made from the Unix mode), so they check
// this one instead. Any thread.
std::optional<std::vector<std::uint8_t>> PrivateFolderSecurityDescriptor(SystemError& error);

}  // namespace Velmora::Platform
