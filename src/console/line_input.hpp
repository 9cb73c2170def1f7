#pragma once
// The answer rules of the PC BASIC's INPUT statement, as pure functions of
// the typed line.
#include <optional>
#include <string>
#include <string_view>

namespace console {

// The text of a typed answer, or nothing when it must be refused ("Redo from
// start"): leading spaces and tabs and trailing spaces dropped; an answer in
// double quotes taken between them; a comma outside quotes, or text after
// the closing quote, refused.
std::optional<std::string> parseFieldAnswer(std::string_view line);

struct NumberAnswer {
    enum Kind { Value, Refused, Overflow } kind = Refused;
    double value = 0;
};
// An empty line is 0; sign, decimals and exponent accepted; a value beyond
// single precision is Overflow.
NumberAnswer parseNumberAnswer(std::string_view line);

// Nearest whole number, a half to the even neighbour.
long long roundHalfEven(double x);

}  // namespace console
