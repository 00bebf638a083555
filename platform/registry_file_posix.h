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
//   @="default value"
// Names and texts carry C-like escapes (\\, \", \n, octal digits) and \x with up to four hex
// digits for one UTF-16 unit; other bytes are taken as UTF-8. Both functions read the file
// afresh, never load it whole, and give nothing for a file that is missing, is not a regular
// file or lacks the first line. Any thread; they block while they read.

// The text of the plain string value valueName (empty: the default value "@") of the key
// keyPath ("\"-separated, relative to the file's root). Key and value names, UTF-8, are matched
// without regard to case. Nothing when the key or value is missing or the value has another
// type. The text is UTF-8 and may hold NUL characters.
std::optional<std::string> ReadRegistryFileString(const std::filesystem::path& file,
                                                  const std::string& keyPath,
                                                  const std::string& valueName);

// Whether the file declares a registry of a 32-bit prefix ("#arch=win32" before its first key).
bool IsWin32RegistryFile(const std::filesystem::path& file);

}  // namespace Velmora::Platform
