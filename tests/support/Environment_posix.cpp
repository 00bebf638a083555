/*
 * Provides the test environment helpers through POSIX calls and, for the program's path, Linux's
 * /proc.
 */
#include <stdlib.h>
#include <unistd.h>

#include "tests/support/Environment.h"

namespace TestSupport {

void SetEnvironmentVariableForTest(const std::string& name, const std::string& value) {
    // The 1 makes setenv replace a value that is already set.
    setenv(name.c_str(), value.c_str(), 1);
}

void UnsetEnvironmentVariableForTest(const std::string& name) { unsetenv(name.c_str()); }

unsigned long CurrentProcessId() { return static_cast<unsigned long>(getpid()); }

std::filesystem::path ThisProgramPath() { return std::filesystem::read_symlink("/proc/self/exe"); }

}  // namespace TestSupport
