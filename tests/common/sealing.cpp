/*
 * Makes and reads sealed files for tests in two ways. sealVersion1 assembles the older layout
 * directly with libsodium, independently of the program's own writer, while writeSealed and
 * readSealed go through dos::Disk. Both of those hold the passphrase in the disk's keys before
 * they open the file.
 */
#include "common/sealing.hpp"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

#include "dos/disk.hpp"

namespace testing_support {

std::string sealVersion1(std::string_view plain, std::string_view passphrase, sealed::SealLimits limits) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    // The 99 bytes are ten fixed ones, two limits of 8 bytes, a 16-byte salt at 26, the stream
    // header of 24 at 42, a 17-byte sealed empty message at 66 and a 16-byte hash at 83.
    unsigned char h[99] = {0x1a, 'W', 'W', 'S', 'E', 'A', 'L', 0, 1, 1};
    // Lowest byte first: a limit of 8192 is stored as 00 20 followed by six zeros.
    for (int i = 0; i < 8; ++i) h[10 + i] = static_cast<unsigned char>(limits.opsLimit >> (8 * i));
    for (int i = 0; i < 8; ++i) h[18 + i] = static_cast<unsigned char>(limits.memLimit >> (8 * i));
    randombytes_buf(h + 26, 16);
    unsigned char key[32];
    if (crypto_pwhash(key, 32, passphrase.data(), passphrase.size(), h + 26, limits.opsLimit, limits.memLimit,
                      crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("crypto_pwhash");
    crypto_secretstream_xchacha20poly1305_state st;
    crypto_secretstream_xchacha20poly1305_init_push(&st, h + 42, key);
    // The empty message carries the first 66 bytes as additional data, which binds the limits,
    // salt and stream header to the key.
    crypto_secretstream_xchacha20poly1305_push(&st, h + 66, nullptr, nullptr, 0, h, 66,
                                               crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
    crypto_generichash(h + 83, 16, h, 83, nullptr, 0);
    std::string out(reinterpret_cast<const char*>(h), sizeof h);
    std::string chunk(65536 + 17, '\0');
    for (std::size_t at = 0;; at += 65536) {
        const std::string_view piece = plain.substr(std::min(at, plain.size()), 65536);
        // Only a short piece is final, so 65536 plain bytes give one full chunk and then an empty
        // final one; empty input gives just the latter.
        const bool final = piece.size() < 65536;
        unsigned long long len = 0;
        crypto_secretstream_xchacha20poly1305_push(
            &st, reinterpret_cast<unsigned char*>(chunk.data()), &len,
            reinterpret_cast<const unsigned char*>(piece.data()), piece.size(), nullptr, 0,
            final ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
        out.append(chunk.data(), static_cast<std::size_t>(len));
        if (final) break;
    }
    sodium_memzero(key, sizeof key);
    return out;
}

void holdPassphrase(sealed::SealKeys& keys, std::string_view passphrase) {
    // Wiped first, since the characters are appended and would otherwise follow an earlier
    // passphrase.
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
    // An int, so that the negative end mark stays distinct from every byte value.
    for (int c; (c = in->get()) >= 0;) plain.push_back(static_cast<char>(c));
    return plain;
}

}  // namespace testing_support
