#pragma once

#include <cstdint>
#include <string>

namespace Velmora {

// Times the scope it lives in; when it ends, logs "name : elapsed unit" on channel "timing"
// at its level, but only for the levels info, notice and warning. Belongs to one thread.
class CTiming {
public:
    CTiming(const std::string& name, int level, bool inMilliseconds);
    virtual ~CTiming();

    // Time since construction in the unit chosen, whole units.
    virtual std::int64_t Elapsed();
    virtual std::string Unit() const;

private:
    std::string name;
    int level;
    bool inMilliseconds;
    std::int64_t start;
    std::int64_t last = 0;
};

}  // namespace Velmora
