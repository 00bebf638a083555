#pragma once

#include <filesystem>
#include <optional>

namespace Velmora::Platform {

// Folders that the program finds by their role rather than by a fixed path.
//
// POSIX mapping:
//   Downloads, Desktop, Documents  the XDG user directories (XDG_DOWNLOAD_DIR, XDG_DESKTOP_DIR,
//                                  XDG_DOCUMENTS_DIR in $XDG_CONFIG_HOME/user-dirs.dirs, by
//                                  default ~/.config/user-dirs.dirs), else $HOME/Downloads,
//                                  $HOME/Desktop and $HOME/Documents
//   UserProfile                    $HOME, else the home folder of the user's account
//   LocalAppData                   $XDG_DATA_HOME when it is an absolute path, else
//                                  $HOME/.local/share: the user's own data that stays on this
//                                  machine
//   LocalState                     $XDG_STATE_HOME when it is an absolute path, else
//                                  $HOME/.local/state: what a program keeps of its own doings
//                                  for this user (Windows has no such folder apart: the local
//                                  application data)
//   ProgramData                    /var/lib, where programs keep machine-wide data
//   ProgramFilesX86, ProgramFilesX64  /opt, where add-on programs are installed; POSIX
//                                  makes no difference between the two
//
// Windows asks the shell for the known folder of each kind (the user's profile for
// UserProfile, the local, non-roaming application data for LocalAppData); a 32-bit program gets
// no ProgramFilesX64.
enum class KnownFolderKind {
    ProgramData,
    ProgramFilesX86,
    ProgramFilesX64,
    Desktop,
    Downloads,
    UserProfile,
    Documents,
    LocalAppData,
    LocalState,
};

// The folder's path without a trailing separator, or nothing when it cannot be found.
// The folder need not exist. Any thread; reads the environment and small configuration files.
std::optional<std::filesystem::path> KnownFolder(KnownFolderKind kind);

// The root folder of the system drive, ending in a separator: the SystemDrive environment
// variable followed by a separator when it is set and not empty, else the file system's root
// ("/") on POSIX and nothing on Windows. Any thread.
std::optional<std::filesystem::path> SystemDriveRoot();

}  // namespace Velmora::Platform
