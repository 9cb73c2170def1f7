/*
 * Checks how a typed line becomes a text answer or a number, and how a double is rounded to an
 * integer. The tables pair an input with its expected outcome, and SCOPED_TRACE names the row that
 * failed. A refusal comes back as a value, an empty optional or a Kind, so an exception would fail
 * the test.
 */
#include "console/line_input.hpp"

#include <gtest/gtest.h>

#include <string>

namespace console {
namespace {

// A comma refuses the line unless a quote opened the text: a,b is refused, "a, b" gives a, b.
// After a closing quote only spaces may follow. Spaces inside closed quotes stay, but an unclosed
// quote loses its trailing ones.
TEST(FieldAnswer, TextOrRefusal) {
    struct Case {
        const char* line;
        bool refused;
        const char* text;
    } cases[] = {
        {"", false, ""},
        {"  \t A:  ", false, "A:"},
        {"C:\\CARDS\\", false, "C:\\CARDS\\"},
        {"x\t", false, "x\t"},           // only spaces are dropped at the end
        {"\"a, b\"", false, "a, b"},
        {"  \"  x  \"  ", false, "  x  "},
        {"\"\"", false, ""},
        {"\"abc", false, "abc"},         // an unclosed quote runs to the end
        {"\"a,bc   ", false, "a,bc"},
        {"ab\"c", false, "ab\"c"},       // a quote inside is plain text
        {"a,b", true, ""},
        {",", true, ""},
        {"\"ab\"c", true, ""},
        {"\"ab\" x", true, ""},
        {"\"ab\",", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto answer = parseFieldAnswer(c.line);
        // The assertion ends the test at the first wrong row, so later rows then go unchecked.
        ASSERT_EQ(!answer.has_value(), c.refused);
        if (answer) {
            EXPECT_EQ(*answer, c.text);
        }
    }
}

// A blank line counts as 0, and D works as an exponent letter like E. Too small becomes 0 (1e-60),
// while too large for single precision is Overflow (3.5e38), kept apart from Refused.
TEST(NumberAnswer, ValuesRefusalsAndOverflow) {
    using K = NumberAnswer::Kind;
    struct Case {
        const char* line;
        K kind;
        double value;
    } cases[] = {
        {"", K::Value, 0},          {"   ", K::Value, 0},        {"5", K::Value, 5},
        {" -2.5  ", K::Value, -2.5}, {"\t+3", K::Value, 3},      {".5", K::Value, 0.5},
        {"5.", K::Value, 5},        {"1E3", K::Value, 1000},     {"1d2", K::Value, 100},
        {"2.5e-1", K::Value, 0.25}, {"-1D+2", K::Value, -100},   {"3.4E38", K::Value, 3.4e38f},
        {"1e-60", K::Value, 0},
        {"abc", K::Refused, 0},     {"1 2", K::Refused, 0},      {"1,2", K::Refused, 0},
        {"\"5\"", K::Refused, 0},   {"1e", K::Refused, 0},       {".", K::Refused, 0},
        {"-", K::Refused, 0},       {"1.2.3", K::Refused, 0},    {"5x", K::Refused, 0},
        {"--5", K::Refused, 0},     {"e5", K::Refused, 0},       {"0x10", K::Refused, 0},
        {"inf", K::Refused, 0},     {"nan", K::Refused, 0},      {"5\t", K::Refused, 0},
        {"1e39", K::Overflow, 0},   {"-1e39", K::Overflow, 0},   {"3.5e38", K::Overflow, 0},
        {"1e99999", K::Overflow, 0},
        {"1000000000000000000000000000000000000000", K::Overflow, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        NumberAnswer a = parseNumberAnswer(c.line);
        ASSERT_EQ(a.kind, c.kind);
        if (a.kind == K::Value) {
            EXPECT_EQ(a.value, c.value);
        }
    }
}

// 16777217 is 2^24 + 1, halfway between two floats, and lands on the even one, 16777216.
TEST(NumberAnswer, TypedNumbersAreSinglePrecision) {
    EXPECT_EQ(parseNumberAnswer("0.1").value, static_cast<double>(0.1f));
    EXPECT_EQ(parseNumberAnswer("16777217").value, 16777216.0);
}

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
    struct Case { double x; long long n; } cases[] = {
        {0.5, 0},   {1.5, 2},   {2.5, 2},    {3.5, 4},     {-0.5, 0},  {-1.5, -2},
        {-2.5, -2}, {2.4999, 2}, {2.5001, 3}, {-2.5001, -3}, {7, 7},    {0.49999999, 0},
        {32767.5, 32768}, {-32768.5, -32768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        // The result must be wider than 16 bits: 32767.5 gives 32768.
        EXPECT_EQ(roundHalfEven(c.x), c.n);
    }
}

}  // namespace
}  // namespace console
