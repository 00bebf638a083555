#include <sys/stat.h>
#include <unistd.h>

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
    // wherever the file lies now (the copy that runs, say). The record stays beside `path`.
    std::string text =
        "#!/bin/bash\nself=$(readlink -f \"$0\")\nprintf '%s\\n' \"$self\" \"$@\" > " +
        Quoted(path.string() + ".args") + "\n";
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

void ExpectOnlyTheUserCanEnter(const std::filesystem::path& folder) {
    struct stat status {};
    ASSERT_EQ(lstat(folder.c_str(), &status), 0) << folder;
    EXPECT_TRUE(S_ISDIR(status.st_mode)) << folder;
    EXPECT_EQ(status.st_mode & 07777, 0700u) << folder;
    EXPECT_EQ(status.st_uid, getuid()) << folder;
}

void SignAsPublisher(const std::filesystem::path& program,
                     const std::optional<Velmora::Trust::ReleaseBinding>& release) {
    Sign(program, TestSupport::SignerKeyFile(), TestSupport::SignerCertificateFile(), release);
}

}  // namespace UpdateManagerTests
