/*
 * Gives each secret its own guarded libsodium allocation and records it in a fixed table of atomic
 * slots for as long as it lives. The constructor claims a slot and the destructor releases it,
 * while wipeSecrets() walks the same table without locks or allocation, so it can run inside a
 * signal handler.
 */
#include "sealed/sealed.hpp"

#include <sodium.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <atomic>
#include <new>
#include <stdexcept>

namespace sealed {

namespace {

// The live secrets, where a signal handler can find them: fixed slots and
// lock-free values, nothing that allocates.
constexpr int SecretSlots = 64;
struct SecretSlot {
    std::atomic<unsigned char*> data{nullptr};
    std::atomic<std::size_t> size{0};
};
SecretSlot secretSlots[SecretSlots];

int registerSecret(unsigned char* data, std::size_t size) {
    for (int i = 0; i < SecretSlots; ++i) {
        unsigned char* expected = nullptr;
        // Claims the slot only if it is still null, so two threads cannot take the same one.
        if (secretSlots[i].data.compare_exchange_strong(expected, data)) {
            secretSlots[i].size.store(size);
            return i;
        }
    }
    return -1;  // more secrets than slots: still wiped when freed
}

}  // namespace

void requireSodium() {
    // A repeated call returns 1, which is no failure; only a negative result is.
    if (::sodium_init() < 0) throw SealError(SealFault::NoMemory);
}

Secret::Secret(std::size_t capacity) : capacity_(capacity) {
    requireSodium();
    data_ = static_cast<unsigned char*>(::sodium_malloc(capacity == 0 ? 1 : capacity));
    if (!data_) throw std::bad_alloc();
    ::sodium_memzero(data_, capacity == 0 ? 1 : capacity);
    slot_ = registerSecret(data_, capacity_);
}

Secret::~Secret() {
    if (slot_ >= 0) {
        // Size goes to 0 before the pointer is cleared and the memory freed, so a handler
        // interrupting here wipes nothing through a dying pointer.
        secretSlots[slot_].size.store(0);
        secretSlots[slot_].data.store(nullptr);
    }
    ::sodium_free(data_);  // wipes
}

void Secret::resize(std::size_t size) {
    if (size > capacity_) throw std::length_error("secret too long");
    // Shrinking from 10 to 4 wipes the 6 bytes from offset 4.
    if (size < size_) ::sodium_memzero(data_ + size, size_ - size);
    size_ = size;
}

bool Secret::append(unsigned char byte) {
    if (size_ == capacity_) return false;
    data_[size_++] = byte;
    return true;
}

void wipeSecrets() noexcept {
    for (SecretSlot& s : secretSlots) {
        unsigned char* data = s.data.load();
        // This is the registered capacity, so bytes beyond the secret's current size are wiped
        // too.
        const std::size_t size = s.size.load();
        if (data) ::sodium_memzero(data, size);
    }
}

void wipeBytes(void* bytes, std::size_t n) noexcept { sodium_memzero(bytes, n); }

bool sameSecret(const Secret& a, const Secret& b) noexcept {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

void keepMemoryPrivate() {
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    struct rlimit none {0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

}  // namespace sealed
