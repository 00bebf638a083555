#include <fstream>
#include <iterator>

#include "platform/processes/command_line.h"

namespace Velmora::Platform {

// The kernel keeps the arguments that main received, each ended by a NUL byte, so they can
// be read without main handing them over.
std::vector<std::string> ProcessArguments() {
    std::vector<std::string> arguments;
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    if (!file) return arguments;
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nul = text.find('\0', start);
        if (nul == std::string::npos) nul = text.size();
        arguments.push_back(text.substr(start, nul - start));
        start = nul + 1;
    }
    return arguments;
}

}  // namespace Velmora::Platform
