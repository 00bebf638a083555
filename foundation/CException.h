#pragma once

#include <exception>
#include <string>

namespace Velmora {

// An error message that carries where it was raised: "message(file:line)".
class CException : public std::exception {
public:
    CException(const std::string& message, const std::string& sourceFile, int line);
    const char* what() const noexcept override;

private:
    std::string text;
};

}  // namespace Velmora
