#pragma once

#include <string>
#include <vector>

namespace Velmora::Updater {

// Whether, and how, the product is started again once the updater's window is gone. Written
// by the entry and by the application's shutdown, read by the entry at the very end.
extern bool relaunchProduct;
extern std::vector<std::string> relaunchArguments;

// Appended to the product's command line when the update did not succeed.
extern const std::string disableAutoUpdateArgument;

// The product's executable: the first argument, without the double quotes a product may have
// put around it.
std::string RelaunchExecutable(const std::vector<std::string>& arguments);

// The command line that gives the product back exactly its arguments, whatever their text, when
// split by the system's rules (SplitCommandLine): the executable in double quotes, then each
// argument quoted by QuoteArgument.
std::string RelaunchCommandLine(const std::vector<std::string>& arguments);

// Starts the product with RelaunchCommandLine and returns the updater's exit code: 0 when it
// started, 1 when it could not be started.
int RelaunchProduct(const std::vector<std::string>& arguments);

}  // namespace Velmora::Updater
