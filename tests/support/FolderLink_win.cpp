#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/wide_text_win.h"
#include "platform/windows_headers_win.h"
#include "tests/support/FolderLink.h"

namespace TestSupport {

namespace {

// The mount-point form of the system's reparse data (winnt.h leaves it to the driver kit).
struct MountPointData {
    DWORD tag;
    WORD dataLength;
    WORD reserved;
    WORD substituteOffset;
    WORD substituteLength;
    WORD printOffset;
    WORD printLength;
};

bool MakeJunction(const std::filesystem::path& link, const std::filesystem::path& target) {
    if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
    const HANDLE folder =
        CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    const std::wstring substitute = L"\\??\\" + target.native();
    const std::wstring print = target.native();
    // Both names end with a null character the lengths leave out.
    const auto substituteBytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    const auto printBytes = static_cast<WORD>(print.size() * sizeof(wchar_t));
    MountPointData header{};
    header.tag = IO_REPARSE_TAG_MOUNT_POINT;
    header.substituteLength = substituteBytes;
    header.printOffset = static_cast<WORD>(substituteBytes + sizeof(wchar_t));
    header.printLength = printBytes;
    const std::size_t namesBytes = substituteBytes + printBytes + 2 * sizeof(wchar_t);
    header.dataLength = static_cast<WORD>(sizeof(MountPointData) - 8 + namesBytes);
    std::vector<char> data(sizeof(MountPointData) + namesBytes, 0);
    std::memcpy(data.data(), &header, sizeof header);
    std::memcpy(data.data() + sizeof header, substitute.c_str(), substituteBytes);
    std::memcpy(data.data() + sizeof header + header.printOffset, print.c_str(), printBytes);
    DWORD returned = 0;
    const bool made =
        folder != INVALID_HANDLE_VALUE &&
        DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, data.data(),
                        static_cast<DWORD>(data.size()), nullptr, 0, &returned, nullptr);
    if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
    if (!made) RemoveDirectoryW(link.c_str());
    return made;
}

// Wine's own name of a path on its host, when running under Wine.
std::string HostPath(const std::filesystem::path& path) {
    using HostName = char*(CDECL*)(const wchar_t*);
    const auto hostName = reinterpret_cast<HostName>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    if (hostName == nullptr) return {};
    char* name = hostName(path.c_str());
    const std::string text = name != nullptr ? name : "";
    if (name != nullptr) HeapFree(GetProcessHeap(), 0, name);
    return text;
}

// Wine 8 makes no reparse point: it answers FSCTL_SET_REPARSE_POINT with ERROR_NOT_SUPPORTED,
// and CreateSymbolicLinkW reports success while making nothing. But it shows a folder link of its
// host as a folder with FILE_ATTRIBUTE_REPARSE_POINT, as Windows shows a junction, and it starts
// the host's programs: the host's ln makes that link.
bool MakeHostLink(const std::filesystem::path& link, const std::filesystem::path& target) {
    const std::string hostTarget = HostPath(target);
    const std::string hostLink = HostPath(link);
    if (hostTarget.empty() || hostLink.empty()) return false;
    std::wstring commandLine =
        Velmora::Platform::Utf8ToWide("ln -s \"" + hostTarget + "\" \"" + hostLink + "\"");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(L"Z:\\bin\\ln", commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
        return false;
    }
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    const DWORD attributes = GetFileAttributesW(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

void MakeFolderLink(const std::filesystem::path& link, const std::filesystem::path& target) {
    ASSERT_TRUE(MakeJunction(link, target) || MakeHostLink(link, target))
        << "no junction or host link at " << link.string();
}

}  // namespace TestSupport
