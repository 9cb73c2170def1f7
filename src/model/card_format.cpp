#include "model/card_format.hpp"

namespace model {

std::string formatCardRecord(const CardRecord& r) {
    std::string line;
    formatCardRecord(r, line);
    return line;
}

void formatCardRecord(const CardRecord& r, std::string& line) {
    const auto fields = fieldsOf(r);
    std::size_t length = 16;
    for (const std::string* f : fields) length += f->size();
    line.clear();
    line.reserve(length);
    for (const std::string* f : fields) {
        if (!line.empty()) line += ',';
        line += '"';
        line += *f;
        line += '"';
    }
    line += "\r\n";
}

}  // namespace model
