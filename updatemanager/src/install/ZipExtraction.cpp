#include "updatemanager/src/install/ZipExtraction.h"

#include <Poco/Delegate.h>
#include <Poco/Zip/Decompress.h>
#include <Poco/Zip/SkipCallback.h>
#include <Poco/Zip/ZipLocalFileHeader.h>

#include <cstdint>
#include <exception>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "foundation/CLog.h"
#include "updatemanager/src/install/UnpackPathGuard.h"
#include "updatemanager/src/install/ZipCentralDirectory.h"

namespace Velmora::UpdateManager {

namespace fs = std::filesystem;

namespace {

const std::string channel = "install";
constexpr int warningLevel = 3;

constexpr std::uint32_t fileTypeBits = 0170000;
constexpr std::uint32_t symbolicLinkType = 0120000;
constexpr std::uint32_t permissionBits = 0777;

using EntryError = std::pair<const Poco::Zip::ZipLocalFileHeader, const std::string>;

// The decompressor checks names but writes through any symbolic link it meets on the way. So
// every entry is checked against the real file system just before it is written: each existing
// folder on its way, links followed, must lie inside the destination. Nothing can change the
// tree between the check and the write except another process, because this unpacker never
// creates links: symbolic-link entries are skipped, as their targets are the archive's to pick.
class ContainedDecompress : public Poco::Zip::Decompress {
public:
    ContainedDecompress(std::istream& archive, const fs::path& realDestination,
                        const ZipUnixModes& modes)
        : Decompress(archive, Poco::Path::forDirectory(realDestination.string())),
          realDestination(realDestination),
          modes(modes) {
        EError += Poco::delegate(this, &ContainedDecompress::OnEntryError);
    }

    bool handleZipEntry(std::istream& zipStream,
                        const Poco::Zip::ZipLocalFileHeader& header) override {
        const std::string refusal = MakeWayFor(header);
        if (!refusal.empty()) {
            EntryError error(header, refusal);
            EError.notify(this, error);
            return Poco::Zip::SkipCallback().handleZipEntry(zipStream, header);
        }
        try {
            return Decompress::handleZipEntry(zipStream, header);
        } catch (const Poco::Exception& exception) {
            // Folder entries report their failures by exception, which would end the unpacking.
            EntryError error(header, exception.displayText());
            EError.notify(this, error);
            return false;
        }
    }

    // The decompressor creates every file with the default mode; the archive's bits follow.
    void ApplyPermissions() const {
        for (const auto& [name, relativePath] : mapping()) {
            const std::uint32_t mode = UnixModeOf(name);
            if (mode == 0) continue;
            std::error_code ignored;
            fs::permissions(realDestination / relativePath.toString(),
                            static_cast<fs::perms>(mode & permissionBits), ignored);
        }
    }

private:
    std::uint32_t UnixModeOf(const std::string& name) const {
        const auto found = modes.find(name);
        return found == modes.end() ? 0 : found->second;
    }

    // Clears the entry's place when it may be written; otherwise says why it is skipped.
    std::string MakeWayFor(const Poco::Zip::ZipLocalFileHeader& header) const {
        const std::string& name = header.getFileName();
        if (!IsPlainRelativeName(name)) return "name leaves the destination";
        if ((UnixModeOf(name) & fileTypeBits) == symbolicLinkType) return "symbolic link";
        const fs::path relative(name);
        const fs::path folders = header.isDirectory() ? relative : relative.parent_path();
        if (!FoldersStayInside(realDestination, folders)) {
            return "a folder on its way leads outside or cannot be checked";
        }
        if (header.isDirectory()) return {};
        // Replacing rather than overwriting also works for a program that is running.
        if (!ClearPlaceForFile(realDestination / relative)) return "cannot replace what is there";
        return {};
    }

    void OnEntryError(const void*, EntryError& error) {
        CLog* log = CLog::Instance();
        if (!log->IsEnabled(warningLevel, channel)) return;
        std::ostringstream message;
        message << "Skipped ZIP entry \"" << error.first.getFileName() << "\": " << error.second;
        log->Write(warningLevel, message, channel);
    }

    const fs::path realDestination;
    const ZipUnixModes& modes;
};

}  // namespace

bool ExtractZip(const fs::path& archive, const fs::path& destination) {
    std::ifstream stream(archive, std::ios::binary);
    if (!stream) return false;
    const std::optional<ZipUnixModes> modes = ReadZipUnixModes(stream);
    if (!modes) return false;

    std::error_code error;
    fs::create_directories(destination, error);
    const fs::path realDestination = fs::canonical(destination, error);
    if (error) return false;

    stream.clear();
    stream.seekg(0);
    try {
        ContainedDecompress unpacker(stream, realDestination, *modes);
        unpacker.decompressAllFiles();
        unpacker.ApplyPermissions();
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

}  // namespace Velmora::UpdateManager
