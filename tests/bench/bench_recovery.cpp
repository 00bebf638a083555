// Measures how long the updater takes to start and end when a killed run left a ZIP move half
// done, against a start with nothing to recover.
// Usage: bench_recovery RUNS FILES UPDATER   (run under an X display)
// Each run makes a product of FILES files in 20 folders and an archive of 10 % more files in 22
// folders, unpacks it in a child process that is killed once half the files are moved, and times
// UPDATER from its start to its end, given a server that cannot be reached: the undo is then all
// its work. Then times the same with nothing left to recover. Prints the two medians in seconds
// and their ratio; exits 1 when a start leaves the product other than wholly old.

#include <Poco/DateTime.h>
#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "updatemanager/src/install/FaultPoints.h"
#include "updatemanager/src/install/ZipExtraction.h"

namespace fs = std::filesystem;

namespace {

int killAfterFiles = 0;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string OldContent(int i) { return "old " + std::to_string(i) + "\n"; }

void MakeProduct(const fs::path& product, int files) {
    for (int i = 0; i < files; ++i) {
        const fs::path file =
            product / ("part-" + std::to_string(i % 20)) / ("file-" + std::to_string(i));
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << OldContent(i);
    }
}

void MakeArchive(const fs::path& archive, int files) {
    std::ofstream out(archive, std::ios::binary);
    Poco::Zip::Compress compress(out, true);
    for (int i = 0; i < files + files / 10; ++i) {
        std::istringstream in("new " + std::to_string(i) + "\n");
        compress.addFile(in, Poco::DateTime(),
                         Poco::Path("part-" + std::to_string(i % 22) + "/file-" + std::to_string(i),
                                    Poco::Path::PATH_UNIX));
    }
    compress.close();
}

bool WhollyOld(const fs::path& product, int files) {
    int found = 0;
    for (const auto& entry : fs::recursive_directory_iterator(product)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        const int i = std::stoi(name.substr(name.find('-') + 1));
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string content{std::istreambuf_iterator<char>(in), {}};
        if (i >= files || content != OldContent(i)) return false;
        ++found;
    }
    return found == files;
}

double TimedStart(const char* updater) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execl(updater, updater, "--product-sku", "BENCH", "--server", "http://127.0.0.1:9", "--",
              "/bin/true", static_cast<char*>(nullptr));
        _exit(127);
    }
    waitpid(pid, nullptr, 0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

namespace Velmora::UpdateManager {

// In place of the updater's own, which does nothing: ends the unpacking child halfway.
void PassFaultPoint(const char* point, int index) {
    if (killAfterFiles > 0 && std::string(point) == FaultPoint::fileMoved &&
        index == killAfterFiles) {
        kill(getpid(), SIGKILL);
    }
}

}  // namespace Velmora::UpdateManager

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: bench_recovery RUNS FILES UPDATER\n";
        return 2;
    }
    const int runs = std::stoi(argv[1]);
    const int files = std::stoi(argv[2]);
    char pattern[] = "/tmp/updater-recovery.XXXXXX";
    const fs::path work = mkdtemp(pattern);
    setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (work / "state").c_str(), 1);
    const fs::path archive = work / "product.zip";
    const fs::path product = work / "product";
    MakeArchive(archive, files);

    std::vector<double> recovering;
    std::vector<double> idle;
    bool whole = true;
    for (int run = 0; run < runs && whole; ++run) {
        fs::remove_all(product);
        MakeProduct(product, files);
        const pid_t child = fork();
        if (child == 0) {
            killAfterFiles = files / 2;
            std::ifstream in(archive, std::ios::binary);
            Velmora::UpdateManager::ExtractZip(in, product);
            _exit(0);  // not killed: the bench is wrong
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFSIGNALED(status)) {
            std::cerr << "the unpacking was not killed halfway\n";
            return 1;
        }
        recovering.push_back(TimedStart(argv[3]));
        whole = WhollyOld(product, files);
        idle.push_back(TimedStart(argv[3]));
    }
    fs::remove_all(work);
    if (!whole) {
        std::cerr << "the start left the product other than wholly old\n";
        return 1;
    }
    std::printf("%.3f %.3f %.2f\n", Median(recovering), Median(idle),
                Median(recovering) / Median(idle));
    return 0;
}
