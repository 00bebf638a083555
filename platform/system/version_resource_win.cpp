#include <vector>

#include "platform/system/version_resource.h"
#include "platform/system/windows_headers_win.h"

namespace Velmora::Platform {

namespace {

// A version resource's length is a 16-bit field; the system's copy of it is a few times that.
// Anything beyond this bound is no version resource.
constexpr DWORD maxVersionInfoBytes = 1 << 20;

}  // namespace

std::optional<FixedFileVersion> ReadFixedFileVersion(const std::filesystem::path& file) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0 || size > maxVersionInfoBytes) return std::nullopt;
    std::vector<BYTE> data(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return std::nullopt;
    void* value = nullptr;
    UINT valueSize = 0;
    if (!VerQueryValueW(data.data(), L"\\", &value, &valueSize) || value == nullptr ||
        valueSize < sizeof(VS_FIXEDFILEINFO)) {
        return std::nullopt;
    }
    // The system hands over whatever the block holds; only the signature says it is the fixed
    // file information.
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(value);
    if (info->dwSignature != 0xFEEF04BD) return std::nullopt;
    return FixedFileVersion{info->dwFileVersionMS, info->dwFileVersionLS};
}

}  // namespace Velmora::Platform
