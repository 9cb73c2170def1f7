#include "model/card_format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using model::ByteSource;

// Every item the reader finds, until the data ends, the bytes handed out
// `block` at a time.
std::vector<std::string> items(std::string_view bytes, std::size_t block = std::string_view::npos) {
    ByteSource in(bytes, block);
    std::vector<std::string> out;
    while (auto item = model::readItem(in)) out.push_back(*item);
    return out;
}

struct ReadCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> expected;
};

TEST(CardReader, ItemsFollowTheReadingRules) {
    const ReadCase cases[] = {
        {"quoted record", "\"Gold\",\"123\",\"1/84\",\"Box 1\",\"Town ST 1\"\r\n",
         {"Gold", "123", "1/84", "Box 1", "Town ST 1"}},
        {"empty quoted fields", "\"\",\"\",\"\",\"\",\"\"\r\n", {"", "", "", "", ""}},
        {"comma and spaces inside quotes survive", "\" a, b \",\"x\"\r\n", {" a, b ", "x"}},
        {"unquoted items trimmed, spaces after commas", "Gold, 123 ,\t1/84, Box 1,Town\r\n",
         {"Gold", "123", "1/84", "Box 1", "Town"}},
        {"CR LF inside quotes belongs to the text", "\"a\r\nb\",\"c\"\r\n", {"a\r\nb", "c"}},
        {"LF inside an unquoted item is dropped", "ab\ncd,e\r\n", {"abcd", "e"}},
        {"CR right after an LF is dropped too", "ab\n\rcd,e\r\n", {"abcd", "e"}},
        {"characters 0 dropped quoted and unquoted", std::string("\"a\0b\",c\0d\r\n", 11), {"ab", "cd"}},
        {"character 26 ends the data", "\"a\",\"b\"\r\n\x1a\"c\",\"d\"\r\n", {"a", "b"}},
        {"character 26 inside quotes ends the item and the data", "\"ab\x1a" "cd\"", {"ab"}},
        {"unclosed quote runs to the end", "\"abc", {"abc"}},
        {"text after the closing quote starts the next item", "\"a\"b,c", {"a", "b", "c"}},
        {"spaces after the closing quote skipped", "\"a\"   ,\"b\"", {"a", "b"}},
        {"a lone CR ends an unquoted item", "a\rb\r\n", {"a", "b"}},
        {"blank line reads as one empty item", "\"a\"\r\n\r\n", {"a", ""}},
        {"spaces only before the end: no item", "\"a\"\r\n   ", {"a"}},
        {"empty data: no item", "", {}},
    };
    // However the bytes come in blocks, items that run across them read the same.
    for (const ReadCase& c : cases)
        for (std::size_t block : {std::string_view::npos, std::size_t{1}, std::size_t{2}, std::size_t{3}})
            EXPECT_EQ(items(c.bytes, block), c.expected) << c.name << ", blocks of " << block;
}

TEST(CardReader, EndTestLooksAheadWithoutConsuming) {
    ByteSource in("\"a\"\r\n\x1a" "rest");
    ASSERT_EQ(model::readItem(in), std::optional<std::string>("a"));
    EXPECT_TRUE(model::atEndOfData(in));
    EXPECT_TRUE(model::atEndOfData(in));
    EXPECT_EQ(in.position(), 5u);
}

TEST(CardReader, WrittenRecordsReadBackFieldForField) {
    const model::CardRecord records[] = {
        {"Gold", "4111 1111", "1/84", "P.O. Box 9, Suite 2", "Big City NY 10001"},
        {"", "", "", "", ""},
        {"  padded  ", "a,b", "\xe9t\xe9", "line\r\nbreak", "\t tab"},
    };
    std::string bytes;
    for (const auto& r : records) bytes += model::formatCardRecord(r);
    ByteSource in(bytes);
    for (const auto& expected : records) {
        model::CardRecord got;
        for (std::string* f : model::fieldsOf(got)) *f = model::readItem(in).value();
        EXPECT_EQ(got, expected);
    }
    EXPECT_TRUE(model::atEndOfData(in));
}

TEST(CardWriter, RecordBytes) {
    EXPECT_EQ(model::formatCardRecord({}), "\"\",\"\",\"\",\"\",\"\"\r\n");
    EXPECT_EQ(model::formatCardRecord({}).size(), 16u);
    EXPECT_EQ(model::formatCardRecord({"Gold", "12", "1/84", "Box 1", "Town"}),
              "\"Gold\",\"12\",\"1/84\",\"Box 1\",\"Town\"\r\n");
}

}  // namespace
