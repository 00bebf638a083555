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

// Starts the product with its command line (the arguments joined by blanks, the executable
// being the first without its quotes) and returns the updater's exit code: 0 when it started,
// 1 when it could not be started.
int RelaunchProduct(const std::vector<std::string>& arguments);

}  // namespace Velmora::Updater
