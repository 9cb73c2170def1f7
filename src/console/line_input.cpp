/*
 * Turns a typed line into text or a number without touching screen or keyboard. Both parsers trim
 * the line first, then accept or refuse it as a whole. Rounding is separate and takes any double.
 */
#include "console/line_input.hpp"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace console {

namespace {

std::string_view trimmed(std::string_view line) {
    std::size_t b = 0;
    while (b < line.size() && (line[b] == ' ' || line[b] == '\t')) ++b;
    // Tabs at the end stay, so "5" followed by a tab is refused as a number.
    std::size_t e = line.size();
    while (e > b && line[e - 1] == ' ') --e;
    return line.substr(b, e - b);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::string> parseFieldAnswer(std::string_view line) {
    std::string_view t = trimmed(line);
    if (!t.empty() && t.front() == '"') {
        std::size_t close = t.find('"', 1);
        // An unclosed quote runs to the end of the line.
        if (close == std::string_view::npos) return std::string(t.substr(1));
        // Trailing spaces are already gone, so anything left here is real text: "A,B" in quotes
        // gives A,B, but "A" B is refused.
        if (close + 1 != t.size()) return std::nullopt;
        return std::string(t.substr(1, close - 1));
    }
    if (t.find(',') != std::string_view::npos) return std::nullopt;
    return std::string(t);
}

NumberAnswer parseNumberAnswer(std::string_view line) {
    std::string_view t = trimmed(line);
    if (t.empty()) return {NumberAnswer::Value, 0};

    // Check the whole shape first: strtod alone would take "1 2" as 1, or
    // hex and "inf" as numbers.
    std::string text;
    std::size_t i = 0;
    if (t[i] == '+' || t[i] == '-') text += t[i++];
    std::size_t mantissaDigits = 0;
    while (i < t.size() && isDigit(t[i])) text += t[i++], ++mantissaDigits;
    if (i < t.size() && t[i] == '.') {
        text += t[i++];
        while (i < t.size() && isDigit(t[i])) text += t[i++], ++mantissaDigits;
    }
    // At least one digit is needed on either side of the point: "5." and ".5" pass, "." and "-" do
    // not.
    if (mantissaDigits == 0) return {NumberAnswer::Refused};
    if (i < t.size() && (t[i] == 'E' || t[i] == 'e' || t[i] == 'D' || t[i] == 'd')) {
        // strtod knows no D exponent, so 1D3 is handed over as 1e3 and gives 1000.
        text += 'e';
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) text += t[i++];
        std::size_t expDigits = 0;
        while (i < t.size() && isDigit(t[i])) text += t[i++], ++expDigits;
        if (expDigits == 0) return {NumberAnswer::Refused};
    }
    if (i != t.size()) return {NumberAnswer::Refused};

    double v = std::strtod(text.c_str(), nullptr);
    // Tested before the cast, since a double beyond float's range has no defined conversion. Tiny
    // values are no overflow: 1e-50 becomes 0.
    if (std::isinf(v) || std::fabs(v) > FLT_MAX) return {NumberAnswer::Overflow};
    // The typed number is a single-precision value, as the PC's BASIC keeps it.
    return {NumberAnswer::Value, static_cast<double>(static_cast<float>(v))};
}

long long roundHalfEven(double x) {
    if (std::isnan(x)) return 0;
    // The limits lie just inside long long's range, so the cast below is always defined.
    if (x >= 9.2e18) return LLONG_MAX;
    if (x <= -9.2e18) return LLONG_MIN;
    double f = std::floor(x);
    double d = x - f;
    long long n = static_cast<long long>(f);
    // 2.5 stays 2 and 3.5 becomes 4. For -2.5 the floor is -3, whose remainder is -1, so the test
    // is against 0 and gives -2.
    if (d > 0.5 || (d == 0.5 && n % 2 != 0)) ++n;
    return n;
}

}  // namespace console
