#pragma once

#include <string>

namespace Velmora::UpdateManager {

// Replaces the path macros of definition files by system folders (no trailing separator):
//   <pf86>  32-bit program files      <pf64>  64-bit program files, else the system drive's
//   <data>  machine-wide program data         "Program Files"
//   <user>  the user's profile folder
// Tokens are matched exactly, case included; any other bracketed word, and a macro whose
// folder cannot be found, stays as written. Inserted folders are not scanned again.
std::string ExpandPathMacros(const std::string& text);

}  // namespace Velmora::UpdateManager
