#pragma once
// The one main() of the test programs (TestMain.cpp). It runs offscreen unless QT_QPA_PLATFORM says
// otherwise, points every network setting a test leaves alone at loopback, gives the process a
// profile folder of its own and creates the application object before the tests run.

namespace qmd416test {

// A second role for a test program that re-runs itself: started as `<program> <flag> ...` it calls
// `entry(argc, argv)` (argv[1] is the flag) and exits with its result instead of running the tests.
// Declare one at namespace scope.
class CChildEntry {
public:
    using Entry = int (*)(int argc, char** argv);
    CChildEntry(const char* pszFlag, Entry entry);
};

} // namespace qmd416test
