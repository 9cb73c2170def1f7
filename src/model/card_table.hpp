#pragma once
// The model room: plain data that the shell and the commands share. Includes
// nothing of the project.
#include <array>
#include <cstddef>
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

// The five fields of a record in file order: the one list of them that
// reading, writing and wiping go by.
inline constexpr std::array<std::string CardRecord::*, 5> CardFields{
    &CardRecord::cardName,       &CardRecord::accountNumber,       &CardRecord::expirationDate,
    &CardRecord::companyAddress, &CardRecord::companyCityStateZip,
};

template <class Record>  // CardRecord or const CardRecord
auto fieldsOf(Record& r) {
    std::array<decltype(&(r.*CardFields[0])), CardFields.size()> fields{};
    for (std::size_t i = 0; i < CardFields.size(); ++i) fields[i] = &(r.*CardFields[i]);
    return fields;
}

}  // namespace model
