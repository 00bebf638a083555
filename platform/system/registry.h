#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace Velmora::Platform {

// The predefined keys that registry paths start from.
enum class RegistryRoot {
    CurrentUser,
    LocalMachine,
    ClassesRoot,
};

// Which of the two registry views a lookup reads on a 64-bit system.
//   Bits64   the native 64-bit keys
//   Default  the view of a 32-bit program, which the updater is on 64-bit Windows: keys under
//            Software are redirected to Software\Wow6432Node (and Software\Classes to
//            Software\Classes\Wow6432Node); on a 32-bit system both views are one
enum class RegistryView {
    Bits64,
    Default,
};

// Windows reads its own registry; the Default view is asked for by name, so that a 64-bit build
// reads what the 32-bit updater reads.
// POSIX reads the registry of a Wine prefix: $WINEPREFIX, else ~/.wine. Its system.reg holds
// HKEY_LOCAL_MACHINE and its user.reg HKEY_CURRENT_USER. HKEY_CLASSES_ROOT is, as on Windows,
// Software\Classes of both, a value of the user's key hiding the machine's. Only
// HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT are redirected in the Default view, and only when
// system.reg does not declare a 32-bit prefix ("#arch=win32").

// The text of the plain string value (REG_SZ) valueName under root\subKey, read in the given
// view; an empty valueName names the key's default value. subKey is "\"-separated; key and
// value names are UTF-8 and matched without regard to case. The text comes back in the system's
// narrow encoding (UTF-8 on POSIX), cut at its first NUL character. Nothing when the key or
// value does not exist, the value has another type (expandable strings included), takes 2048
// bytes or more in narrow form, or the registry cannot be read.
// Any thread; blocks while it reads the registry. Keeps nothing between calls.
std::optional<std::string> QueryStringValue(RegistryRoot root, const std::string& subKey,
                                            const std::string& valueName, RegistryView view);

// The file-system path that a path read from the registry names (possibly extended by the
// caller with further "\"-separated parts). On POSIX a drive-letter path ("C:\Program Files\X")
// is mapped through the prefix's dosdevices link for that drive when the link exists, and each
// of its parts is found regardless of letter case, as Windows finds it: a part missing under its
// own name takes the one entry of its folder whose name differs only in case (one listing of
// that folder); after a part that is not found, the rest is kept as written. Any other text is
// used as it stands, and on Windows every text.
// Any thread; looks at the file system.
std::filesystem::path RegistryTextToPath(const std::string& text);

}  // namespace Velmora::Platform
