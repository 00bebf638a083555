#include <string>

#include "InstallerTestSupport.h"

namespace UpdateManagerTests {

const char* const installerExtension = ".sh";

namespace {

// The text as one word of a bash command, whatever it holds.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

void WriteTestInstaller(const std::filesystem::path& path, const InstallerBehaviour& behaviour) {
    // Started from its open file, the script sees $0 as /proc/self/fd/N, which leads back to
    // wherever the file lies now (a copy that was downloaded, say).
    std::string text =
        "#!/bin/bash\nself=$(readlink -f \"$0\")\nprintf '%s\\n' \"$self\" \"$@\" > "
        "\"$self.args\"\n";
    if (!behaviour.countsRunsIn.empty()) {
        text += "echo run >> " + Quoted(behaviour.countsRunsIn.string()) + "\n";
    }
    if (!behaviour.releasedBy.empty()) {
        text +=
            "while [ ! -e " + Quoted(behaviour.releasedBy.string()) + " ]; do sleep 0.01; done\n";
    }
    if (!behaviour.writes.empty()) {
        text += "printf '%s' " + Quoted(behaviour.text) + " > " +
                Quoted(behaviour.writes.string()) + "\n";
    }
    if (!behaviour.removes.empty()) text += "rm -f " + Quoted(behaviour.removes.string()) + "\n";
    text += "exit " + std::to_string(behaviour.exitCode) + "\n";
    WriteFile(path, text);
}

}  // namespace UpdateManagerTests
