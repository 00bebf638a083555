#pragma once

namespace EngineTests {

// The engine tests link StopAtFaultPoint.cpp, whose PassFaultPoint ends this process at once
// (TestSupport::StopThisProcessNow) at the point this variable names, as "point" or
// "point:index"; without it, passing a point does nothing, as in the updater. The crash tests
// set it for the child they start.
inline constexpr char stopAtFaultPoint[] = "CRASH_TEST_STOP";

}  // namespace EngineTests
