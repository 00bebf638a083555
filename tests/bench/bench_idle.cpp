// Measures what the real updater costs while its window waits at "Install failed.".
// Usage: bench_idle UPDATER SECONDS   (run under an X display)
// Serves a release whose signed installer fails, runs the updater until that installer has
// run, lets the window settle, and prints the updater's CPU time over SECONDS as a percentage
// of one core. Exits 1 when the updater cannot be brought to that point.

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/LocalServer.h"
#include "tests/support/TestCertificates.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Md5(const std::string& text) {
    Poco::MD5Engine md5;
    md5.update(text);
    return Poco::DigestEngine::digestToHex(md5.digest());
}

// User and system time of the process so far, in clock ticks.
long CpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command name, which ends with the last ')'.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long user = 0;
    long system = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) user = std::stol(field);
        if (index == 15) {
            system = std::stol(field);
            break;
        }
    }
    return user + system;
}

bool WaitFor(const fs::path& file, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(file)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " UPDATER SECONDS\n";
        return 1;
    }
    const int seconds = std::atoi(argv[2]);
    const fs::path home = fs::temp_directory_path() / ("bench_idle_" + std::to_string(getpid()));
    fs::create_directories(home / "bin");
    // The updater trusts the publishers in the bundle beside its own file.
    const fs::path updater = home / "bin" / "updater";
    fs::copy_file(argv[1], updater);
    fs::copy_file(TestSupport::PublisherCaFile(), home / "bin" / "trusted-publishers.pem");

    const fs::path installer = home / "setup.sh";
    const fs::path ran = home / "installer-ran";
    std::ofstream(installer) << "#!/bin/bash\ntouch '" << ran.string() << "'\nexit 1\n";
    const std::string sign = "bash '" + std::string(SOURCE_DIR) +
                             "/scripts/sign-installer' --product BENCH --version 2.0 '" +
                             installer.string() + "' '" + TestSupport::SignerKeyFile().string() +
                             "' '" + TestSupport::SignerCertificateFile().string() + "'";
    if (std::system(sign.c_str()) != 0) {
        std::cerr << "signing the installer failed\n";
        return 1;
    }
    const std::string bytes = ReadAll(installer);
    TestSupport::LocalServer server;
    server.Serve("/files/setup.sh", bytes);
    server.Serve("/api/resources/soft/BENCH/windows/latest",
                 R"({"resources": [{"product_sku": "BENCH", "version": "2.0", "permalink": ")" +
                     server.Url("/files/setup.sh") +
                     R"(", "resources_site_link": "http://127.0.0.1/", "size": ")" +
                     std::to_string(bytes.size()) + R"(", "checksum": ")" + Md5(bytes) + R"("}]})");

    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    const std::string serverUrl = server.Url("");
    const pid_t pid = fork();
    if (pid == 0) {
        execl(updater.c_str(), updater.c_str(), "--product-sku", "BENCH", "--server",
              serverUrl.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }

    int result = 1;
    if (WaitFor(ran, std::chrono::seconds(60))) {
        // The failed install comes back to the window within a few ticks.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const long before = CpuTicks(pid);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const long after = CpuTicks(pid);
        const double percent = 100.0 * static_cast<double>(after - before) /
                               static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
        std::cout << percent << std::endl;
        result = 0;
    } else {
        std::cerr << "the installer never ran\n";
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    fs::remove_all(home);
    return result;
}
