/*
 * Holds the relaunch decision in globals and turns the argument list into a detached process
 * start, where the path and the command line both get the executable from RelaunchExecutable and
 * so name the same program.
 */
#include "app/Relaunch.h"

#include <iostream>

#include "platform/desktop/terminal.h"
#include "platform/processes/command_line.h"
#include "platform/processes/process.h"
#include "platform/text/utf8_path.h"

namespace Velmora::Updater {

bool relaunchProduct = false;
std::vector<std::string> relaunchArguments;
const std::string disableAutoUpdateArgument = "--disable-auto-update";

std::string RelaunchCommandLine(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return "";
    // The program word ends at the next quote and knows no escapes; a path holds no quote.
    std::string commandLine = "\"" + RelaunchExecutable(arguments) + "\"";
    // The first entry is already in place as the program word, so a product without arguments
    // skips the loop.
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        commandLine += ' ' + Platform::QuoteArgument(arguments[index]);
    }
    return commandLine;
}

std::string RelaunchExecutable(const std::vector<std::string>& arguments) {
    std::string executable = arguments.empty() ? "" : arguments[0];
    // At most one quote goes from each end. A lone quote is removed here, and the emptiness test
    // on the next line then keeps back() off an empty string.
    if (!executable.empty() && executable.front() == '"') executable.erase(0, 1);
    if (!executable.empty() && executable.back() == '"') executable.pop_back();
    return executable;
}

int RelaunchProduct(const std::vector<std::string>& arguments) {
    // Having nothing to start counts as a failure, but prints no message.
    if (arguments.empty()) return 1;
    const std::string executable = RelaunchExecutable(arguments);
    if (Platform::StartDetached(Platform::PathFromUtf8(executable),
                                RelaunchCommandLine(arguments))) {
        return 0;
    }
    Platform::ShowOnParentConsole(Platform::StandardStream::Error);
    std::cerr << "updater: the product could not be started again: " << executable << "\n";
    return 1;
}

}  // namespace Velmora::Updater
