#include "app/Relaunch.h"

#include <iostream>

#include "platform/process.h"
#include "platform/utf8_path.h"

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
    if (Platform::StartDetached(Platform::PathFromUtf8(executable), commandLine)) return 0;
    std::cerr << "updater: the product could not be started again: " << executable << "\n";
    return 1;
}

}  // namespace Velmora::Updater
