#include "platform/files/private_folder_win.h"

#include "platform/files/private_folder.h"
#include "platform/system/windows_headers_win.h"
// Needs what windows.h declares.
#include <aclapi.h>

#include <string>

namespace Velmora::Platform {

namespace {

// The user the process runs as, from its token: the one the folder is for.
std::optional<std::vector<BYTE>> TokenUser(DWORD& error) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        error = GetLastError();
        return std::nullopt;
    }
    DWORD size = 0;
    GetTokenInformation(token, ::TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    const bool read =
        size != 0 && GetTokenInformation(token, ::TokenUser, user.data(), size, &size);
    error = read ? ERROR_SUCCESS : GetLastError();
    CloseHandle(token);
    if (!read) return std::nullopt;
    return user;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> PrivateFolderSecurityDescriptor(SystemError& failure) {
    DWORD error = ERROR_SUCCESS;
    const std::optional<std::vector<BYTE>> user = TokenUser(error);
    if (!user) {
        failure = DescribeSystemError(error);
        return std::nullopt;
    }
    PSID sid = reinterpret_cast<const TOKEN_USER*>(user->data())->User.Sid;

    // Administrators may read and run what is inside, never change it: a standard user may
    // approve an installer's elevation with an administrator's account, whose process must be
    // able to read the program it starts.
    std::vector<BYTE> administrators(SECURITY_MAX_SID_SIZE);
    DWORD administratorsSize = static_cast<DWORD>(administrators.size());
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators.data(),
                            &administratorsSize)) {
        failure = DescribeSystemError(GetLastError());
        return std::nullopt;
    }
    // The user, full control, and administrators, reading and running, handed down to every
    // file and folder inside.
    std::vector<BYTE> aclBuffer(sizeof(ACL) + 2 * sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid) +
                                administratorsSize);
    auto* acl = reinterpret_cast<ACL*>(aclBuffer.data());
    SECURITY_DESCRIPTOR descriptor{};
    // Protected: the parent's inheritable entries (administrators, other users' groups) stay out.
    DWORD size = 0;
    const bool built =
        InitializeAcl(acl, static_cast<DWORD>(aclBuffer.size()), ACL_REVISION) &&
        AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                              FILE_ALL_ACCESS, sid) &&
        AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                              FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, administrators.data()) &&
        InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) &&
        SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED) &&
        !MakeSelfRelativeSD(&descriptor, nullptr, &size) &&
        GetLastError() == ERROR_INSUFFICIENT_BUFFER;
    if (!built) {
        failure = DescribeSystemError(GetLastError());
        return std::nullopt;
    }
    std::vector<std::uint8_t> selfRelative(size);
    if (!MakeSelfRelativeSD(&descriptor, selfRelative.data(), &size)) {
        failure = DescribeSystemError(GetLastError());
        return std::nullopt;
    }
    return selfRelative;
}

std::optional<SystemError> CreatePrivateFolder(const std::filesystem::path& path) {
    SystemError error;
    std::optional<std::vector<std::uint8_t>> descriptor = PrivateFolderSecurityDescriptor(error);
    if (!descriptor) return error;
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = descriptor->data();
    attributes.bInheritHandle = FALSE;
    if (!CreateDirectoryW(path.c_str(), &attributes)) return DescribeSystemError(GetLastError());
    return std::nullopt;
}

std::optional<SystemError> AdoptFolderPermissions(const std::filesystem::path& moved) {
    // An empty, unprotected DACL leaves the file with what its folder hands down, and nothing of
    // what it was given where it was made.
    ACL empty{};
    if (!InitializeAcl(&empty, sizeof empty, ACL_REVISION)) {
        return DescribeSystemError(GetLastError());
    }
    std::wstring path = moved.wstring();
    const DWORD result =
        SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &empty, nullptr);
    if (result != ERROR_SUCCESS) return DescribeSystemError(result);
    return std::nullopt;
}

bool IsAlreadyExisting(const SystemError& error) {
    return error.code == ERROR_ALREADY_EXISTS || error.code == ERROR_FILE_EXISTS;
}

std::optional<SystemError> RemoveFolderTree(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
        return DescribeSystemError(error);
    }
    // A junction or link to a folder is removed as the entry it is; what it leads to stays.
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    if (folder) {
        std::error_code listing;
        for (std::filesystem::directory_iterator entry(path, listing), end;
             !listing && entry != end; entry.increment(listing)) {
            if (std::optional<SystemError> error = RemoveFolderTree(entry->path())) return error;
        }
        if (listing) return DescribeErrorCode(listing);
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                             ? RemoveDirectoryW(path.c_str())
                             : DeleteFileW(path.c_str());
    if (removed) return std::nullopt;
    return DescribeSystemError(GetLastError());
}

}  // namespace Velmora::Platform
