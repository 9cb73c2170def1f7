#include "common/sealing.hpp"

#include "dos/disk.hpp"

namespace testing_support {

void holdPassphrase(sealed::SealKeys& keys, std::string_view passphrase) {
    keys.passphraseBuffer().wipe();
    for (char c : passphrase) keys.passphraseBuffer().append(static_cast<unsigned char>(c));
    keys.hold();
}

void writeSealed(const std::string& path, std::string_view plain, std::string_view passphrase) {
    dos::Disk disk;
    disk.sealKeys().setLimitsForNewFiles(QuickSealing);
    holdPassphrase(disk.sealKeys(), passphrase);
    auto w = disk.openSealedForReplace(path);
    w->write(plain);
    w->commit();
}

std::string readSealed(const std::string& path, std::string_view passphrase, bool* sealed) {
    dos::Disk disk;
    holdPassphrase(disk.sealKeys(), passphrase);
    auto in = disk.openUnsealed(path);
    if (sealed) *sealed = in->sealed();
    std::string plain;
    for (int c; (c = in->get()) >= 0;) plain.push_back(static_cast<char>(c));
    return plain;
}

}  // namespace testing_support
