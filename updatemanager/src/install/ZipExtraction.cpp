#include "updatemanager/src/install/ZipExtraction.h"

#include <Poco/Exception.h>
#include <Poco/Zip/ParseCallback.h>
#include <Poco/Zip/SkipCallback.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipLocalFileHeader.h>
#include <Poco/Zip/ZipStream.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/CLog.h"
#include "platform/files/file_links.h"
#include "platform/files/writable_file.h"
#include "platform/system/system_error.h"
#include "platform/text/utf8_path.h"
#include "updatemanager/src/install/FaultPoints.h"
#include "updatemanager/src/install/MoveJournal.h"
#include "updatemanager/src/install/StagedTreeMove.h"
#include "updatemanager/src/install/UnpackPathGuard.h"
#include "updatemanager/src/install/ZipCentralDirectory.h"

namespace Velmora::UpdateManager {

namespace fs = std::filesystem;

namespace {

const std::string channel = "install";

constexpr std::uint32_t fileTypeBits = 0170000;
constexpr std::uint32_t symbolicLinkType = 0120000;
// Read, write and run for the owner; read and run for the rest. No setuid, setgid or sticky bit.
constexpr std::uint32_t keptPermissionBits = 0755;
// Archives of program files rarely shrink below a hundredth; more is taken as a bomb.
constexpr std::uint64_t maxExpansion = 100;
// Room left on the disk for everything else once the archive is unpacked.
constexpr std::uint64_t freeSpaceMargin = 64 * 1024 * 1024;

void Log(int level, const std::string& text) { CLog::Instance()->Log(level, text, channel); }

// Ends the unpacking: one entry that cannot be unpacked whole fails the archive.
class EntryFailure : public std::runtime_error {
public:
    EntryFailure(const std::string& name, const std::string& reason)
        : std::runtime_error("Cannot unpack ZIP entry \"" + name + "\": " + reason) {}
};

struct UnpackedFile {
    fs::path path;
    std::uint32_t unixMode;
};

// Writes the entries into a private folder that nothing else writes to; the checks against
// links in the real destination come when the tree is moved there.
class StagingUnpacker : public Poco::Zip::ParseCallback {
public:
    StagingUnpacker(const fs::path& staging, const ZipDirectory& directory,
                    std::uint64_t declaredTotal)
        : staging(staging), directory(directory), bytesLeft(declaredTotal) {}

    bool handleZipEntry(std::istream& zipStream,
                        const Poco::Zip::ZipLocalFileHeader& header) override {
        const std::string& name = header.getFileName();
        const auto declared = directory.find(name);
        if (declared == directory.end()) throw EntryFailure(name, "not in the central directory");
        entriesSeen.insert(name);
        const char* refusal = !IsPlainRelativeName(name) ? "name leaves the destination"
                              : (declared->second.unixMode & fileTypeBits) == symbolicLinkType
                                  ? "symbolic link"
                                  : nullptr;
        if (refusal != nullptr) {
            Log(3, "Skipped ZIP entry \"" + name + "\": " + refusal);
            return Poco::Zip::SkipCallback().handleZipEntry(zipStream, header);
        }
        const fs::path target = staging / Platform::PathFromUtf8(name);
        if (header.isDirectory()) {
            fs::create_directories(target);
            return true;
        }
        fs::create_directories(target.parent_path());
        Platform::WritableFile out(target, Platform::ExistingContent::discarded);
        if (!out.isOpen()) {
            throw EntryFailure(name, "cannot be created: " + Platform::ErrorText(out.openError()));
        }
        Poco::Zip::ZipInputStream in(zipStream, header, false);
        Copy(name, in, out, declared->second.size);
        files.push_back({target, declared->second.unixMode});
        return true;
    }

    // Whether the archive held, one after another, every entry its directory lists: one it
    // stopped reading before would be missing from the unpacked tree.
    bool SawEveryEntry() const { return entriesSeen.size() == directory.size(); }

    // The unpacker creates every file with the default mode; the archive's bits follow.
    void ApplyPermissions() const {
        for (const UnpackedFile& file : files) {
            const fs::perms mode = file.unixMode != 0
                                       ? static_cast<fs::perms>(file.unixMode & keptPermissionBits)
                                       : fs::status(file.path).permissions() &
                                             static_cast<fs::perms>(keptPermissionBits);
            fs::permissions(file.path, mode);
        }
    }

private:
    // Stops as soon as the entry passes its declared size, before the excess reaches the disk.
    void Copy(const std::string& name, std::istream& in, Platform::WritableFile& out,
              std::uint64_t declaredSize) {
        std::uint64_t written = 0;
        while (true) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const auto got = static_cast<std::uint64_t>(in.gcount());
            if (got == 0) break;
            written += got;
            if (written > declaredSize || got > bytesLeft) {
                throw EntryFailure(name, "unpacks to more than its declared size");
            }
            bytesLeft -= got;
            // Blocks as large as the buffer: no further buffering would save system calls.
            if (const auto failure = out.WriteAt(written - got, buffer.data(), got)) {
                throw EntryFailure(name, "cannot be written: " + Platform::ErrorText(*failure));
            }
        }
        // The checksum is compared at the end of the data; a mismatch marks the stream bad.
        if (in.bad()) throw EntryFailure(name, "damaged (checksum or data)");
        if (written != declaredSize) throw EntryFailure(name, "shorter than its declared size");
        if (const auto failure = out.Close()) {
            throw EntryFailure(name, "cannot be written: " + Platform::ErrorText(*failure));
        }
    }

    const fs::path staging;
    const ZipDirectory& directory;
    std::uint64_t bytesLeft;
    std::vector<UnpackedFile> files;
    std::set<std::string> entriesSeen;
    std::array<char, 64 * 1024> buffer{};
};

std::uint64_t StreamSize(std::istream& stream) {
    stream.clear();
    stream.seekg(0, std::ios::end);
    const std::streamoff size = stream.tellg();
    return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

// The sum of the declared sizes, when it fits the bounds.
std::optional<std::uint64_t> CheckedDeclaredTotal(const ZipDirectory& directory,
                                                  std::uint64_t archiveSize,
                                                  const fs::path& folder) {
    const std::uint64_t bound =
        std::min(archiveSize, std::numeric_limits<std::uint64_t>::max() / maxExpansion) *
        maxExpansion;
    std::uint64_t total = 0;
    for (const auto& entry : directory) {
        if (entry.second.size > bound - total) {
            Log(4, "The ZIP archive would unpack to more than " + std::to_string(maxExpansion) +
                       " times its size");
            return std::nullopt;
        }
        total += entry.second.size;
    }
    std::error_code error;
    const fs::space_info space = fs::space(folder, error);
    if (error || space.available < freeSpaceMargin || total > space.available - freeSpaceMargin) {
        Log(4, "Not enough free space to unpack the ZIP archive");
        return std::nullopt;
    }
    return total;
}

}  // namespace

bool ExtractZip(std::istream& archive, const fs::path& destination) {
    const std::optional<ZipDirectory> directory = ReadZipDirectory(archive);
    if (!directory) {
        Log(4, "Not a ZIP archive, or a damaged one");
        return false;
    }
    std::error_code error;
    const fs::path target = fs::absolute(destination, error).lexically_normal();
    const fs::path place = target.has_filename() ? target : target.parent_path();
    fs::create_directories(place.parent_path(), error);
    const bool created = fs::create_directory(place, error);
    // The journal names the folder itself, wherever a link on the way leads.
    Platform::SystemError unresolved;
    const std::optional<fs::path> resolved = Platform::ResolvedPath(place, unresolved);
    if (!resolved) {
        Log(4, "Cannot unpack into " + Platform::PathToUtf8(place) + ": " +
                   Platform::ErrorText(unresolved));
        return false;
    }
    const fs::path& realPlace = *resolved;
    const std::optional<std::uint64_t> declaredTotal =
        CheckedDeclaredTotal(*directory, StreamSize(archive), realPlace);
    std::unique_ptr<MoveJournal> journal;
    if (declaredTotal) journal = MoveJournal::Start(realPlace, created);
    if (!journal) {
        if (created) fs::remove(place, error);
        return false;
    }
    try {
        archive.clear();
        archive.seekg(0);
        StagingUnpacker unpacker(journal->staging(), *directory, *declaredTotal);
        Poco::Zip::ZipArchive parsed(archive, unpacker);
        if (archive.bad() || !unpacker.SawEveryEntry()) {
            Log(4, "The ZIP archive ends before all the entries it lists");
            return false;
        }
        unpacker.ApplyPermissions();
    } catch (const Poco::Exception& exception) {
        Log(4, "Cannot unpack the ZIP archive: " + exception.displayText());
        return false;
    } catch (const std::exception& exception) {
        Log(4, std::string("Cannot unpack the ZIP archive: ") + exception.what());
        return false;
    }
    if (!MoveTreeIntoPlace(*journal)) return false;
    // The journal goes last, after the folders it names.
    PassFaultPoint(FaultPoint::beforeJournalRemoved);
    return true;
}

}  // namespace Velmora::UpdateManager
