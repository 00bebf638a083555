#include "platform/processes/elevated_start_win.h"

// Needs what windows.h declares.
#include <objbase.h>
#include <shellapi.h>

#include "platform/text/wide_text_win.h"

namespace Velmora::Platform {

namespace {

// The command line without its first word, which the shell writes itself: up to the closing quote
// when it starts with one, else up to the first blank or tab (Windows reads no escapes there);
// the blanks after it are dropped.
std::string ArgumentsAfterProgramName(const std::string& commandLine) {
    std::size_t end = 0;
    if (!commandLine.empty() && commandLine.front() == '"') {
        end = commandLine.find('"', 1);
        end = end == std::string::npos ? commandLine.size() : end + 1;
    } else {
        end = commandLine.find_first_of(" \t");
        if (end == std::string::npos) end = commandLine.size();
    }
    const std::size_t rest = commandLine.find_first_not_of(" \t", end);
    return rest == std::string::npos ? std::string() : commandLine.substr(rest);
}

std::optional<int> WaitForProcess(HANDLE process, DWORD& error) {
    DWORD exitCode = 0;
    const bool ended = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 &&
                       GetExitCodeProcess(process, &exitCode);
    if (!ended) error = GetLastError();
    CloseHandle(process);
    if (!ended) return std::nullopt;
    return static_cast<int>(exitCode);
}

}  // namespace

std::optional<int> RunAskingForAdministratorRights(const std::filesystem::path& program,
                                                   const std::string& commandLine, DWORD& error) {
    error = StartRefusal(true);
    if (error != ERROR_SUCCESS) return std::nullopt;
    const std::wstring parameters = Utf8ToWide(ArgumentsAfterProgramName(commandLine));
    SHELLEXECUTEINFOW start{};
    start.cbSize = sizeof start;
    // The process handle to wait on, no message box of the shell's own on failure (the caller
    // reports it), and the start complete before the call returns.
    start.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    start.lpVerb = L"runas";
    start.lpFile = program.c_str();
    start.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    start.nShow = SW_SHOWNORMAL;
    // The shell may hand the start to extensions that need COM on this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const bool started = ShellExecuteExW(&start);
    if (!started) error = GetLastError();
    if (SUCCEEDED(com)) CoUninitialize();
    if (!started) return std::nullopt;
    // A program is always started as a process of its own; no handle would mean it was not.
    if (start.hProcess == nullptr) {
        error = ERROR_INVALID_HANDLE;
        return std::nullopt;
    }
    return WaitForProcess(start.hProcess, error);
}

}  // namespace Velmora::Platform
