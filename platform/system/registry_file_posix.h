#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace Velmora::Platform {

// Readers of a registry file in the text format of Wine prefixes: a first line
// "WINE REGISTRY Version 2", then sections of the form
//   [Software\\Vendor\\Product] 1700000000
//   "InstallDir"="C:\\Program Files\\Vendor\\Product"
//   "Flags"=dword:00000001
//   "Path"=str(2):"%ProgramFiles%\\Vendor"
//   "Name"=hex(1):45,00,63,00,68,00,6f,00
//   @="default value"
// Names and texts carry C-like escapes (\\, \", \n, octal digits) and \x with up to four hex
// digits for one UTF-16 unit; other bytes are taken as UTF-8. Long hex data goes on over lines
// that end in a backslash. Both functions read the file
// afresh, never load it whole, and give nothing for a file that is missing, is not a regular
// file or lacks the first line. Any thread; they block while they read.

// A value that the file holds; text is set only for a plain string (REG_SZ), quoted or saved
// as "hex(1):" UTF-16LE bytes, that could be read.
struct RegistryFileValue {
    std::optional<std::string> text;
};

// The value valueName (empty: the default value "@") of the key keyPath ("\"-separated,
// relative to the file's root). Key and value names, UTF-8, are matched without regard to case.
// Nothing when the key or value is missing. The text is UTF-8 and may hold NUL characters.
std::optional<RegistryFileValue> ReadRegistryFileValue(const std::filesystem::path& file,
                                                       const std::string& keyPath,
                                                       const std::string& valueName);

// Whether the file declares a registry of a 32-bit prefix ("#arch=win32" before its first key).
bool IsWin32RegistryFile(const std::filesystem::path& file);

}  // namespace Velmora::Platform
