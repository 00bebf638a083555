#include "app/Relaunch.h"

#include "platform/process.h"

namespace Velmora::Updater {

bool relaunchProduct = false;
std::vector<std::string> relaunchArguments;
const std::string disableAutoUpdateArgument = "--disable-auto-update";

int RelaunchProduct(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return 1;
    std::string executable = arguments[0];
    if (!executable.empty() && executable.front() == '"') executable.erase(0, 1);
    if (!executable.empty() && executable.back() == '"') executable.pop_back();
    std::string commandLine;
    for (const std::string& argument : arguments) {
        if (!commandLine.empty()) commandLine += ' ';
        commandLine += argument;
    }
    return Platform::StartDetached(executable, commandLine) ? 0 : 1;
}

}  // namespace Velmora::Updater
