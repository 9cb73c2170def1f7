#pragma once
// The model room: plain data that the shell and the commands share. Includes
// nothing of the project.
#include <array>
#include <string>

namespace model {

inline constexpr int MaxCards = 50;

struct CardRecord {
    std::string cardName;
    std::string accountNumber;
    std::string expirationDate;
    std::string companyAddress;
    std::string companyCityStateZip;
    bool operator==(const CardRecord&) const = default;
};

// Slots 0 to MaxCards; slot 0 is never used. Keeps no count of used slots:
// every command knows the extent it filled itself.
struct CardTable {
    std::array<CardRecord, MaxCards + 1> slots{};
    CardRecord& operator[](int slot) { return slots.at(static_cast<std::size_t>(slot)); }
    const CardRecord& operator[](int slot) const { return slots.at(static_cast<std::size_t>(slot)); }
};

// The five fields of a record in file order.
inline std::array<std::string*, 5> fieldsOf(CardRecord& r) {
    return {&r.cardName, &r.accountNumber, &r.expirationDate, &r.companyAddress,
            &r.companyCityStateZip};
}

}  // namespace model
