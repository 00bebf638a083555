#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/text/wide_text_win.h"
#include "tests/support/FolderLink.h"
// winioctl.h needs windows.h first.
// clang-format off
#include "platform/system/windows_headers_win.h"
#include <winioctl.h>
// clang-format on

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

// Runs a program of Wine's host with this command line (its name first), each word quoted. Wine
// cannot wait for such a program: `done` is asked until it says so.
template <typename Done>
bool RunOnHost(const wchar_t* program, const std::vector<std::string>& words, Done done) {
    std::string line;
    for (const std::string& word : words) line += (line.empty() ? "\"" : " \"") + word + "\"";
    std::wstring commandLine = Velmora::Platform::Utf8ToWide(line);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (done()) return true;
        Sleep(10);
    }
    return false;
}

DWORD AttributesOf(const std::filesystem::path& path) { return GetFileAttributesW(path.c_str()); }

// Wine 8 makes no reparse point: it answers FSCTL_SET_REPARSE_POINT with ERROR_NOT_SUPPORTED,
// and CreateSymbolicLinkW reports success while making nothing. But it shows a folder link of its
// host as a folder with FILE_ATTRIBUTE_REPARSE_POINT, as Windows shows a junction, and it starts
// the host's programs: the host's ln makes that link, and its rm removes it.
bool MakeHostLink(const std::filesystem::path& link, const std::filesystem::path& target) {
    const std::string hostTarget = HostPath(target);
    const std::string hostLink = HostPath(link);
    return !hostTarget.empty() && !hostLink.empty() &&
           RunOnHost(L"Z:\\bin\\ln", {"ln", "-s", hostTarget, hostLink},
                     [&] { return AttributesOf(link) != INVALID_FILE_ATTRIBUTES; }) &&
           (AttributesOf(link) & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

FolderLink::FolderLink(const std::filesystem::path& link, const std::filesystem::path& target)
    : link(link) {
    EXPECT_TRUE(MakeJunction(link, target) || MakeHostLink(link, target))
        << "no junction or host link at " << link.string();
}

FolderLink::~FolderLink() {
    if (RemoveDirectoryW(link.c_str())) return;
    const std::string hostLink = HostPath(link);
    EXPECT_TRUE(!hostLink.empty() &&
                RunOnHost(L"Z:\\bin\\rm", {"rm", hostLink},
                          [&] { return AttributesOf(link) == INVALID_FILE_ATTRIBUTES; }))
        << "cannot remove the link " << link.string();
}

}  // namespace TestSupport
