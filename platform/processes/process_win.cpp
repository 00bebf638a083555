#include <algorithm>
#include <array>
#include <cwctype>
#include <vector>

#include "platform/files/long_path_win.h"
#include "platform/processes/elevated_start_win.h"
#include "platform/processes/process.h"
#include "platform/system/windows_headers_win.h"
#include "platform/text/wide_text_win.h"

namespace Velmora::Platform {

namespace {

// Copies of this process's standard handles that a child may inherit, and only these: the
// originals and every other handle stay out of the child, so sockets and files of the updater
// do not live on in an installer.
class StandardHandlesForChild {
public:
    StandardHandlesForChild() {
        const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
        for (std::size_t index = 0; index < copies_.size(); ++index) {
            const HANDLE own = GetStdHandle(ids[index]);
            if (own == nullptr || own == INVALID_HANDLE_VALUE) continue;
            HANDLE copy = nullptr;
            if (DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                                DUPLICATE_SAME_ACCESS)) {
                copies_[index] = copy;
                list_.push_back(copy);
            }
        }
    }
    ~StandardHandlesForChild() {
        for (const HANDLE copy : list_) CloseHandle(copy);
    }
    StandardHandlesForChild(const StandardHandlesForChild&) = delete;
    StandardHandlesForChild& operator=(const StandardHandlesForChild&) = delete;

    HANDLE input() const { return copies_[0]; }
    HANDLE output() const { return copies_[1]; }
    HANDLE error() const { return copies_[2]; }
    std::vector<HANDLE>& list() { return list_; }

private:
    std::array<HANDLE, 3> copies_{};
    std::vector<HANDLE> list_;
};

// The attribute that limits inheritance to the given handles.
class HandleListAttribute {
public:
    explicit HandleListAttribute(std::vector<HANDLE>& handles) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
        list_ = list;
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                       handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
            DeleteProcThreadAttributeList(list_);
            list_ = nullptr;
        }
    }
    ~HandleListAttribute() {
        if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
    }
    HandleListAttribute(const HandleListAttribute&) = delete;
    HandleListAttribute& operator=(const HandleListAttribute&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<BYTE> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Windows hands batch files to its command interpreter, whose quoting rules differ from the
// ones the command line was built for. Windows drops trailing dots and blanks from file names,
// so "x.bat." names x.bat.
bool IsBatchFile(const std::filesystem::path& executable) {
    std::wstring name = executable.filename().wstring();
    name.erase(name.find_last_not_of(L". ") + 1);
    std::wstring extension = std::filesystem::path(name).extension().wstring();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return extension == L".bat" || extension == L".cmd";
}

// Starts the program; the caller closes the two handles it gets. On failure `error` holds the
// system's reason, or ERROR_SUCCESS for a batch file.
std::optional<PROCESS_INFORMATION> Start(const std::filesystem::path& executable,
                                         const std::string& commandLine, DWORD flags,
                                         DWORD& error) {
    error = ERROR_SUCCESS;
    if (IsBatchFile(executable)) return std::nullopt;
    // The text as given: the caller has quoted each word already.
    std::wstring text =
        commandLine.empty() ? L"\"" + executable.wstring() + L"\"" : Utf8ToWide(commandLine);

    StandardHandlesForChild handles;
    const bool inherit = !handles.list().empty();
    std::optional<HandleListAttribute> attribute;
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    if (inherit) {
        attribute.emplace(handles.list());
        if (attribute->get() == nullptr) {
            error = GetLastError();
            return std::nullopt;
        }
        startup.lpAttributeList = attribute->get();
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = handles.input();
        startup.StartupInfo.hStdOutput = handles.output();
        startup.StartupInfo.hStdError = handles.error();
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    PROCESS_INFORMATION started{};
    // The executable is named in full: the system neither searches for it nor adds ".exe". A
    // name of MAX_PATH or more needs the long form here, whatever the manifest says.
    const std::wstring program = ExtendedLengthPath(executable);
    if (!CreateProcessW(program.c_str(), text.data(), nullptr, nullptr, inherit, flags, nullptr,
                        nullptr, &startup.StartupInfo, &started)) {
        error = GetLastError();
        return std::nullopt;
    }
    return started;
}

std::optional<int> WaitFor(const PROCESS_INFORMATION& started) {
    CloseHandle(started.hThread);
    DWORD exitCode = 0;
    const bool ended = WaitForSingleObject(started.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                       GetExitCodeProcess(started.hProcess, &exitCode);
    CloseHandle(started.hProcess);
    if (!ended) return std::nullopt;
    return static_cast<int>(exitCode);
}

}  // namespace

std::optional<int> RunAndWait(const std::filesystem::path& executable,
                              const std::string& commandLine) {
    DWORD error = ERROR_SUCCESS;
    const std::optional<PROCESS_INFORMATION> started = Start(executable, commandLine, 0, error);
    if (!started) return std::nullopt;
    return WaitFor(*started);
}

ProgramRun RunAndWait(const ReadOnlyFile& program, const std::string& commandLine) {
    ProgramRun run;
    if (!program.isOpen()) {
        run.error = program.openError();
        return run;
    }
    // The file stays open, sharing neither writing nor deleting, so the file at this path is the
    // one opened for as long as `program` lives.
    DWORD error = StartRefusal(false);
    if (error == ERROR_SUCCESS) {
        if (const std::optional<PROCESS_INFORMATION> started =
                Start(program.path(), commandLine, 0, error)) {
            run.exitCode = WaitFor(*started);
            if (!run.exitCode) run.error.text = "its end could not be learnt";
            return run;
        }
    }
    // An installer for all users asks for administrator rights in its manifest; a standard
    // user's process cannot create it, but the shell can ask the user for them.
    if (error == errorElevationRequired) {
        run.askedForAdministratorRights = true;
        run.exitCode = RunAskingForAdministratorRights(program.path(), commandLine, error);
        if (run.exitCode) return run;
    }
    if (error != ERROR_SUCCESS) {
        run.error = DescribeSystemError(error);
    } else {
        run.error.text = run.askedForAdministratorRights ? "the shell gave no reason"
                                                         : "batch files are not started";
    }
    return run;
}

bool StartDetached(const std::filesystem::path& executable, const std::string& commandLine) {
    // Without the updater's console and out of its process group: closing that console or
    // pressing Ctrl+C in it does not end the product.
    DWORD error = ERROR_SUCCESS;
    const std::optional<PROCESS_INFORMATION> started =
        Start(executable, commandLine, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, error);
    if (!started) return false;
    CloseHandle(started->hThread);
    CloseHandle(started->hProcess);
    return true;
}

}  // namespace Velmora::Platform
