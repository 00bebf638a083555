#pragma once

#include <string>

// Text operations on paths that may use either separator, "/" or "\", as paths from
// definition files and servers do. Paths they build use the native separator.
namespace Velmora {

// The path without any separators at its end; a text of separators only becomes empty.
std::string RemoveTrailingSeparators(const std::string& path);

// The folder above path, with native separators and without a trailing one:
// "D:/a/b/" gives "D:" + separator + "a"; a bare name gives an empty text.
std::string GetParentFolder(const std::string& path);

// The text after the last separator; the whole text when there is none.
std::string GetFileName(const std::string& path);

// The text before the last "." of the last path element; the whole text when that element
// has no dot.
std::string RemoveExtension(const std::string& name);

}  // namespace Velmora
