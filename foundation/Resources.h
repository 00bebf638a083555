#pragma once

#include <string>

#include "foundation/CSingleton.h"

namespace Velmora {

// Where the program is and what it is called, found once when first asked for.
class Resources : public CSingleton<Resources> {
public:
    Resources();

    // The machine-wide data folder without trailing separators; empty when not found.
    std::string GetProgramDataPath() const;
    // The program's file name without its extension; empty when its path is not known.
    std::string GetProductName() const;
    // The folder of the program's resources. Nothing sets it yet, so it is empty, and asking
    // for it logs an error.
    std::string GetResourcesFolder() const;

private:
    std::string programDataPath;
    std::string productName;
    std::string resourcesFolder;
};

}  // namespace Velmora
