/*
 * Builds the whole text in the constructor; what() hands out a pointer into it, valid while the
 * exception lives.
 */
#include "foundation/CException.h"

namespace Velmora {

CException::CException(const std::string& message, const std::string& sourceFile, int line)
    : text(message + "(" + sourceFile + ":" + std::to_string(line) + ")") {}

const char* CException::what() const noexcept { return text.c_str(); }

}  // namespace Velmora
