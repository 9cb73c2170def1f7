#pragma once
// Sealed card files for tests: a passphrase held as if typed at the prompt,
// and a whole file sealed with it or read back through it.
#include <string>
#include <string_view>

#include "sealed/sealed.hpp"

namespace testing_support {

// Key derivation at its cheapest, so that a test seals in milliseconds.
inline constexpr sealed::SealLimits QuickSealing{1, 8192};

// A file of the first layout (docs/sealed-file.md, "Version 1"), which the
// program reads but no longer writes: built here from the layout itself.
std::string sealVersion1(std::string_view plain, std::string_view passphrase, sealed::SealLimits limits = QuickSealing);

// `passphrase` in the keys' buffer, as the prompt would leave it, and held.
void holdPassphrase(sealed::SealKeys& keys, std::string_view passphrase);

// The file `path` replaced by `plain` sealed with `passphrase`.
void writeSealed(const std::string& path, std::string_view plain, std::string_view passphrase);

// The plain bytes of the file `path` read with `passphrase`; `sealed`, when
// given, says whether the file was a sealed one.
std::string readSealed(const std::string& path, std::string_view passphrase, bool* sealed = nullptr);

}  // namespace testing_support
