#include "model/card_format.hpp"

namespace model {

std::string formatCardRecord(const CardRecord& r) {
    std::string line;
    formatCardRecord(r, line);
    return line;
}

void formatCardRecord(const CardRecord& r, std::string& line) {
    line.clear();
    line.reserve(16 + r.cardName.size() + r.accountNumber.size() + r.expirationDate.size() +
                 r.companyAddress.size() + r.companyCityStateZip.size());
    for (const std::string* f : {&r.cardName, &r.accountNumber, &r.expirationDate, &r.companyAddress,
                                 &r.companyCityStateZip}) {
        if (!line.empty()) line += ',';
        line += '"';
        line += *f;
        line += '"';
    }
    line += "\r\n";
}

}  // namespace model
