// A signed release matches the one offered only as the same product and the same version in the
// one form of a version: a server cannot pass a file off under a text that reads as its version.
#include <gtest/gtest.h>

#include "updatemanager/src/install/ReleaseCheck.h"

namespace Velmora::UpdateManager {
namespace {

TEST(ReleaseCheckTest, SameProductAndSameCanonicalVersionOnly) {
    struct Case {
        Trust::ReleaseBinding bound;
        Trust::ReleaseBinding offered;
        bool same;
    };
    const Case cases[] = {
        {{"DEMO", "2.0"}, {"DEMO", "2.0"}, true},
        {{"DEMO", "2.0.0.0"}, {"DEMO", "2.0"}, true},
        {{"DEMO", "2.0"}, {"DEMO", "2.0.0"}, true},
        {{"DEMO", "2.0"}, {"OTHER", "2.0"}, false},
        {{"DEMO", "1.5"}, {"DEMO", "2.0"}, false},
        // Texts that read as 2.0 or as 2.0.0.0 without being it.
        {{"DEMO", "2.0"}, {"DEMO", "2.0.0.0." + std::string(1000, '7')}, false},
        {{"DEMO", "2.0"}, {"DEMO", std::string(1000, '0') + "2.0"}, false},
        {{"DEMO", "2.0.0.0.1"}, {"DEMO", "2.0.0.0.2"}, false},
        {{"DEMO", "2.0.0.0.1"}, {"DEMO", "2.0.0.0.1"}, false},
        {{"DEMO", "2.00"}, {"DEMO", "2.0"}, false},
        // A component is signed for its kind and hash, compared as text.
        {{"samples", "a1b2c3"}, {"samples", "a1b2c3"}, true},
        {{"samples", "a1b2c3"}, {"samples", "A1B2C3"}, false},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(IsSameRelease(row.bound, row.offered), row.same)
            << Trust::ReleaseBindingText(row.bound) << " offered as "
            << Trust::ReleaseBindingText(row.offered).substr(0, 40);
    }
}

}  // namespace
}  // namespace Velmora::UpdateManager
