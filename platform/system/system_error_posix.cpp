/*
 * Looks errno values up in the C++ library's generic category; the two predicates answer false
 * whatever the error holds.
 */
#include <system_error>

#include "platform/system/system_error.h"

namespace Velmora::Platform {

SystemError DescribeSystemError(unsigned long code) {
    return {code, std::generic_category().message(static_cast<int>(code))};
}

bool IsHeldByAnotherProgram(const SystemError&) { return false; }

bool IsDeclinedByUser(const SystemError&) { return false; }

}  // namespace Velmora::Platform
