#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace Velmora::UpdateManager {

class Installer;

// A confirm file lies beside a downloaded, verified file under the file's name + ".confirm":
// {"size": "<bytes>", "checksum": "<md5>", "sha256": "<sha-256>", "extension": ".exe"}. It marks
// the file as complete across runs and remembers the extension the server gave it. "sha256" is
// there when the file was verified against it, and "checksum" then only when its MD5 is known;
// earlier versions wrote "size", "checksum" and "extension" alone. A reader that checks the
// file's content against the record uses "sha256" when present, else the MD5 of "checksum".

// Paths given as strings are UTF-8.

// Writes the confirm file of filePath, or of the installer's installerPath when filePath is
// empty. An empty extension is the file name's own. An empty checksum is computed, unless a
// SHA-256 is given: the file is not read again for a digest that is not needed.
// Durable: the file is on the disk before its confirm file is written, and the confirm file is
// written under a temporary name, flushed and renamed over any earlier one, so that no crash or
// power cut leaves a confirm file for a file that is not whole, nor half a confirm file.
// Throws the JSON writer's error when the file cannot be flushed or its confirm file written.
void WriteConfirmFile(const Installer& installer, const std::string& checksum,
                      const std::string& sha256, const std::string& extension,
                      const std::string& filePath);

// Whether the confirm file proves the file complete: the file is not empty and has the recorded
// size. Otherwise the confirm file is deleted (a link standing at its name, not what it leads
// to), unless another program holds it. A confirm file that cannot be used is logged as
// "Error reading confirm file PATH(REASON)", the reason telling the system's error from "not a
// regular file", "larger than N bytes" and "damaged: ...".
bool CheckConfirmFile(const std::string& filePath, const std::string& confirmPath);

// CheckConfirmFile made again only when the file or its confirm file changed size or time since
// it last passed, so that the engine's ticks, which refresh a waiting installer every 50 ms,
// open no file while nothing changes on disk.
class ConfirmCheckMemo {
public:
    bool Check(const std::filesystem::path& file, const std::filesystem::path& confirm);

private:
    struct Stamp {
        std::uintmax_t fileSize = 0;
        std::filesystem::file_time_type fileTime;
        std::uintmax_t confirmSize = 0;
        std::filesystem::file_time_type confirmTime;
    };
    static bool Same(const Stamp& a, const Stamp& b);

    // By file, the stamp with which its confirm file last passed.
    std::map<std::filesystem::path, Stamp> passed;
};

// The extension recorded in the file's confirm file, else the file name's own. A confirm file
// that cannot be read, is not a regular file (a link included) or is larger than one can be
// counts as absent.
std::string GetInstallerExtension(const std::filesystem::path& path);

// The confirm file's path for a file.
std::filesystem::path ConfirmPathOf(const std::filesystem::path& file);

// Removes from `folder` what writes of confirm files killed on the way left there.
void SweepKilledConfirmWrites(const std::filesystem::path& folder);

}  // namespace Velmora::UpdateManager
