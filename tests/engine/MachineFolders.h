#pragma once

#include <filesystem>
#include <functional>

namespace EngineTests {

// Runs `body` with `folder` standing for the machine-wide data folder (ProgramData) that the
// engine reads through Velmora::Resources, where component installers record the components
// several products share. The machine's own folder is never touched.
// POSIX: ProgramData is /var/lib, which no setting moves. The current test case runs again in a
// child process, in user and mount namespaces of its own where `folder` is mounted on /var/lib,
// and `body` runs there; this process only checks the child's outcome.
// Windows: the machine's shell folder setting for it names `folder` while `body` runs. The
// Windows suites run under Wine, where that setting lies in the build's own prefix and moves the
// folder; Windows itself keeps ProgramData where it is.
void WithMachineDataFolder(const std::filesystem::path& folder, const std::function<void()>& body);

}  // namespace EngineTests
