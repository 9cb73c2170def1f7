// What the program the tests run has and the installed one does not:
// WALLETWARD_TEST_QUICK_SEALING=1 seals new files with libsodium's smallest
// key derivation, for the tests that run the program dozens of times around
// a derivation (a kill at each write, two runs on one folder). Set before
// main, so the disk's keys are made with it.
#include <cstdlib>
#include <cstring>

#include "sealed/sealed.hpp"

namespace {

const bool quickSealing = [] {
    const char* quick = std::getenv("WALLETWARD_TEST_QUICK_SEALING");
    if (quick == nullptr || std::strcmp(quick, "1") != 0) return false;
    sealed::setDefaultSealLimitsForTests(sealed::smallestSealLimits());
    return true;
}();

}  // namespace
