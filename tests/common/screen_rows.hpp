#pragma once
// Rows of a screen against what each should show. Every row that differs
// fails on its own and names its number, so one run shows all that went
// wrong on a screen rather than its first row alone.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// `actual(row)` against `expected(row)` for each row from `first` to `last`;
// `dump`, the screen as a whole, follows the first line of a failure.
template <class Actual, class Expected>
void expectRows(const Actual& actual, const Expected& expected, int first = 1, int last = 25,
                std::string_view dump = {}) {
    for (int row = first; row <= last; ++row) {
        EXPECT_EQ(actual(row), expected(row)) << "row " << row << (dump.empty() ? "" : "\n") << dump;
    }
}

// The whole screen, as `actual(row)` gives it, against its 25 rows in order.
inline void expectScreen(const std::function<std::string(int)>& actual, const std::vector<std::string>& rows,
                         std::string_view dump = {}) {
    ASSERT_EQ(rows.size(), 25u) << "a screen has 25 rows";
    expectRows(actual, [&](int row) { return rows[static_cast<std::size_t>(row - 1)]; }, 1, 25, dump);
}

}  // namespace testing_support
