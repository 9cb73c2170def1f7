/*
 * Keeps at most one fault and one signal per operation, a later arming replacing the earlier, and
 * uses them up as operations are reached.
 */
#include "dos/faults.hpp"

#include <signal.h>

namespace dos {

void FaultSeam::inject(Op op, Code code, int times) {
    if (times <= 0) {
        faults_.erase(op);
        return;
    }
    faults_[op] = Fault{code, times};
}

void FaultSeam::reached(Op op) noexcept {
    auto it = signals_.find(op);
    if (it == signals_.end()) return;
    const int sig = it->second;
    // Erased before the raise, so a handler reaching this point again finds nothing armed.
    signals_.erase(it);
    ::raise(sig);
}

void FaultSeam::check(Op op) {
    auto it = faults_.find(op);
    if (it == faults_.end()) return;
    const Code code = it->second.code;
    if (--it->second.times <= 0) faults_.erase(it);
    throw DosError(code);
}

}  // namespace dos
