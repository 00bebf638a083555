// The product the Windows demo brings up to date: it reads its version from the file VERSION
// beside itself and appends "Demo Product <version> started with: <arguments>" to started.log
// there, so the demo can show how the updater started it again. Text is UTF-8 on disk.
#include <windows.h>
// Needs what windows.h declares.
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string utf8(length, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), length,
                        nullptr, nullptr);
    return utf8;
}

std::wstring OwnFolder() {
    std::wstring buffer(MAX_PATH, L'\0');
    while (true) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer.substr(0, buffer.find_last_of(L'\\') + 1);
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The first line of the file, without its line break; a version is a few bytes, so 256 do.
std::string FirstLine(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    char buffer[256];
    DWORD read = 0;
    const bool ok = ReadFile(file, buffer, sizeof buffer, &read, nullptr);
    CloseHandle(file);
    if (!ok) return {};
    const std::string text(buffer, read);
    return text.substr(0, text.find_first_of("\r\n"));
}

bool Append(const std::wstring& path, const std::string& line) {
    const HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool whole =
        WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
        written == line.size();
    CloseHandle(file);
    return whole;
}

}  // namespace

int main() {
    const std::wstring folder = OwnFolder();
    if (folder.empty()) return 1;
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr) return 1;
    std::string line = "Demo Product " + FirstLine(folder + L"VERSION") + " started with:";
    for (int i = 1; i < count; ++i) line += " " + Utf8(arguments[i]);
    LocalFree(arguments);
    line += "\n";
    // Started detached it has no console; the log is what counts.
    std::fputs(line.c_str(), stdout);
    return Append(folder + L"started.log", line) ? 0 : 1;
}
