// The updater's own entry instead of the framework's ready-made one: the product is started
// again only after the framework has shut down.
#include <iostream>

#include "app/CommandLine.h"
#include "app/JUCEUpdaterApplication.h"
#include "app/Relaunch.h"
#include "foundation/CLog.h"
#include "platform/desktop/display.h"
#include "platform/desktop/terminal.h"
#include "platform/processes/command_line.h"

namespace {

Velmora::Updater::CommandLine commandLine;

juce::JUCEApplicationBase* CreateApplication() {
    return new Velmora::Updater::JUCEUpdaterApplication(commandLine);
}

}  // namespace

int main(int argc, char* argv[]) {
    using namespace Velmora::Updater;
    std::vector<std::string> arguments = Velmora::Platform::ProcessArguments();
    if (!arguments.empty()) arguments.erase(arguments.begin());
    // The command line is judged before the framework starts, so a refused one needs no display.
    const std::optional<CommandLine> parsed = ParseCommandLine(arguments);
    if (!parsed) {
        Velmora::Platform::ShowOnParentConsole(Velmora::Platform::StandardStream::Output);
        std::cout << UsageText() << std::flush;
        return 1;
    }
    if (!Velmora::Platform::DisplayAvailable()) {
        Velmora::Platform::ShowOnParentConsole(Velmora::Platform::StandardStream::Error);
        std::cerr << "updater: no display can be opened (is DISPLAY set?); nothing was updated\n";
        return 1;
    }
    commandLine = *parsed;
    relaunchArguments = parsed->relaunchArguments;

    juce::JUCEApplicationBase::createInstance = &CreateApplication;
    const int exitCode = juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));

    if (relaunchProduct && !relaunchArguments.empty()) return RelaunchProduct(relaunchArguments);
    CLog::Destroy();
    return exitCode;
}
