// Read before the framework's graphics module on Windows: jpeglib leaves its `boolean` type to
// the system headers (rpcndr.h, after rpc.h) once windows.h has been read, and the framework's
// JPEG reader looks for it in its own namespace.
#include <windows.h>
#include <rpc.h>
#include <rpcndr.h>
namespace juce {
namespace jpeglibNamespace {
using ::boolean;
}
}  // namespace juce
