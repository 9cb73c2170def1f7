#include "model/card_format.hpp"

#include <gtest/gtest.h>

#include <random>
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

std::string line(const model::CardRecord& r) { return model::formatCardRecord(r); }
// A record of one name and four empty fields.
std::string named(const std::string& name) {
    model::CardRecord r;
    r.cardName = name;
    return line(r);
}

TEST(CardReader, TellsHowEachItemEnded) {
    using model::ItemEnd;
    const struct {
        std::string bytes;
        std::vector<ItemEnd> ends;
    } cases[] = {
        {"\"a\",b\r\n\"c\"\r\n", {ItemEnd::Comma, ItemEnd::LineEnd, ItemEnd::LineEnd}},
        {"a,\"b\"", {ItemEnd::Comma, ItemEnd::DataEnd}},
        {"a\rb", {ItemEnd::LineEnd, ItemEnd::DataEnd}},
        {"\"a\"\n", {ItemEnd::Left, ItemEnd::DataEnd}},  // an LF is no line end after a quote
        {"\"a\"x,", {ItemEnd::Left, ItemEnd::Comma}},
        {"\"ab", {ItemEnd::Unclosed}},
        {"\"a\x1a\",b", {ItemEnd::Unclosed}},
        {"  ", {}},
    };
    for (const auto& c : cases) {
        ByteSource in(c.bytes);
        std::vector<ItemEnd> ends;
        std::string text;
        for (ItemEnd e; (e = model::readItemEnding(in, text)) != ItemEnd::None;) ends.push_back(e);
        EXPECT_EQ(ends, c.ends) << testing::PrintToString(c.bytes);
    }
}

// A record is the next five items wherever the lines end: a blank line is an
// empty item, and the fields after it shift.
TEST(CardReader, RecordsAreTheNextFiveItems) {
    const struct {
        std::string bytes;
        std::size_t read;
        std::vector<std::string> fields;  // the first `read` of them
    } cases[] = {
        {named("a"), 5, {"a", "", "", "", ""}},
        {"\r\n" + named("a"), 5, {"", "a", "", "", ""}},
        {std::string(" \t\0\r\n", 5) + named("a"), 5, {"", "a", "", "", ""}},
        {"\n" + named("a"), 5, {"\"a\"", "", "", "", ""}},  // an LF begins an unquoted item
        {"a,b\r\nc,d,e,f", 5, {"a", "b", "c", "d", "e"}},
        {"a,b", 2, {"a", "b"}},
        {"   ", 0, {}},
    };
    for (const auto& c : cases)
        for (std::size_t block : {std::string_view::npos, std::size_t{1}}) {
            ByteSource in(c.bytes, block);
            model::CardRecord card;
            EXPECT_EQ(model::readFieldsInto(in, model::fieldsOf(card)), c.read) << testing::PrintToString(c.bytes);
            const auto fields = model::fieldsOf(card);
            for (std::size_t i = 0; i < c.read; ++i) EXPECT_EQ(*fields[i], c.fields[i]) << i;
        }
}

TEST(CardFileGrammar, WholeRecordsAreFiveItemsToALine) {
    const std::string Two = line({"VISA", "4000 1234", "1/84", "P.O. Box 9, Dept. 4", "Wilmington, DE"}) +
                            line({"Caf\x82 Card", "", " 12/29 ", "\xC9\xBB", "Z\xFE"});
    const struct {
        std::string bytes;
        bool whole;
    } cases[] = {
        {"", true},
        {named(""), true},
        {Two, true},
        {"a,b,c,d,e\r\n", true},  // unquoted, as another program writes
        {" \"a\" ,b, c ,\"d, x\",  e\r\n,,,,\r\n", true},
        {std::string("\"\t\0\xFF\",b,c,d,e\r\n", 15), true},
        {"\"a\",\"b\",\"c\",\"d\",\"e\"", true},  // the last line without its end
        {"a,b,c,d,e", true},
        {"\r\n" + named("a"), false},  // a blank line is an empty item ended by a line end
        {named("a") + "\r\n" + named("b"), false},
        {std::string(" \t\0\r\n", 5) + named("a"), false},
        {named("a") + "\r\n", false},  // last too: the data ends inside a record
        {Two + std::string(3, '\0'), false},
        {"\"a\r\nb\",b,c,d,e\r\n", true},  // a line end inside quotes is text
        {"Joe\"s Card,1,1/84,x,y\r\n", true},
        {"\"a\",\"b\",\"c\",\"d\",\"e\"\r", true},  // a CR alone ends the record
        {"\"a\",\"b\",\"c\",\"d\"\r\n", false},  // four items
        {"\"a\",\"b\",\"c\",\"d\",\"e\",\"f\"\r\n", false},  // six
        {"a,b,c,d,", false},
        {"a,b,c,d,e,\n", false},
        {"\"a\",\"b\",\"c\",\"d\",\"e\"\n", false},  // LF after a quote: the next item starts there
        {"a,b,c,d,e\nf,g,h,i,j\n", false},  // an LF inside an unquoted item is dropped: nine items
        {"\"a\",\"b\",\"c\",\"d\",\"e", false},  // the last quote never closed
        {"\"a\"x,b,c,d,e\r\n", false},
        {"\"a\",\"b\",\"c\",\"d\",\"e\"\rx", false},
        {"a,b,c,d,e\r\n\x1a", false},  // a 26 would end the file early
        {"\x1a", false},
        {"\"a\x1a\",b,c,d,e\r\n", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(model::holdsWholeRecords(c.bytes, true), c.whole) << testing::PrintToString(c.bytes);
        // Whatever start of whole records a longer file begins with, so far
        // nothing is against it.
        if (!c.whole) continue;
        for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut)
            EXPECT_TRUE(model::holdsWholeRecords(std::string_view(c.bytes).substr(0, cut), false))
                << testing::PrintToString(c.bytes) << " cut at " << cut;
    }
    // The start of a file is judged as far as it goes.
    EXPECT_FALSE(model::holdsWholeRecords("a,b,c,d,e,f,", false));
    EXPECT_FALSE(model::holdsWholeRecords("\"a\"x", false));
    EXPECT_FALSE(model::holdsWholeRecords("a,b\x1a,c", false));
}

// What the seed judge counts as meant to be records: looser than the reading
// rules (an LF after a closing quote ends the line), strict about five items.
TEST(CardFileGrammar, RecordLinesAreCountedAsAnotherProgramMayWriteThem) {
    const std::string a = named("a"), b = named("b");
    const struct {
        const char* what;
        std::string bytes;
        std::size_t ended;
        bool unended;   // the whole bytes end in a record line without its end
        std::size_t cut;  // ended, the bytes taken as the start of a file
    } cases[] = {
        {"stored", a + b, 2, false, 2},
        {"LF line ends", "\"a\",\"b\",\"c\",\"d\",\"e\"\n\"f\",\"\",\"\",\"\",\"\"\n", 2, false, 2},
        {"a CR alone", "a,b,c,d,e\rf,g,h,i,j\r", 2, false, 2},
        {"unquoted, spaces around", " a , b ,c,\t\"d\" ,e\r\n", 1, false, 1},
        {"CR LF inside quotes is text", "\"a\r\nb\",\"\",\"\",\"\",\"\"\r\n" + a, 2, false, 2},
        {"a quote inside an unquoted item", "Joe\"s Card,1,1/84,x,y\r\n", 1, false, 1},
        {"no line end", "a,b,c,d,e", 0, true, 0},
        {"no last line end", a + "a,b,c,d,e", 1, true, 1},
        {"cut inside quotes", a + "\"x,y", 1, false, 1},
        {"blank lines between", "\r\n \t\r\n" + a + "\n\n" + b, 2, false, 2},
        {"four items, then six", "a,b,c,d\r\na,b,c,d,e,f\r\n" + a, 1, false, 1},
        {"text after a closing quote", "\"a\"x,b,c,d,e\r\n" + b, 1, false, 1},
        {"a quote never closed", a + "\"a,b,c,d,e\r\n", 1, false, 1},
        {"nothing", "", 0, false, 0},
    };
    for (const auto& c : cases) {
        const model::RecordLines whole = model::recordLinesIn(c.bytes, true);
        EXPECT_EQ(whole.ended, c.ended) << c.what;
        EXPECT_EQ(whole.unended, c.unended) << c.what;
        const model::RecordLines cut = model::recordLinesIn(c.bytes, false);
        EXPECT_EQ(cut.ended, c.cut) << c.what;
        EXPECT_FALSE(cut.unended) << c.what;
    }
}

TEST(CardFileGrammar, AllStoredRecordsAreWrittenForm) {
    const std::string a = named("a"), b = named("b\tc");
    const struct {
        const char* what;
        std::string bytes;
        bool whole, cut;
    } cases[] = {
        {"stored", a + b, true, true},
        {"the last one cut short", a + b.substr(0, 5), false, true},
        {"the first one cut short", a.substr(0, 5), false, false},
        {"nothing", "", false, false},
        {"a blank line", a + "\r\n" + b, false, false},
        {"LF line end", a.substr(0, a.size() - 2) + "\n" + b, false, false},
        {"unquoted", "a,b,c,d,e\r\n", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(model::allStoredRecords(c.bytes, true), c.whole) << c.what;
        EXPECT_EQ(model::allStoredRecords(c.bytes, false), c.cut) << c.what;
    }
}

TEST(CardFileGrammar, StoredRecordsAreToldByTheirBytes) {
    using model::Stored;
    const std::string gold = line({"Gold", "4000 1234", "1/84", "Box 1, Dept 2", "Town"});
    const struct {
        const char* what;
        std::string bytes;
        Stored form;
        std::size_t length, nameLength;
    } cases[] = {
        {"as written", gold + "next", Stored::Yes, gold.size(), 4},
        {"empty fields", named(""), Stored::Yes, 16, 0},
        {"CR LF inside a field", named("a\r\nb"), Stored::Yes, 20, 4},
        {"cut short", gold.substr(0, gold.size() - 1), Stored::Incomplete, 0, 0},
        {"cut in a field", gold.substr(0, 3), Stored::Incomplete, 0, 0},
        {"nothing", "", Stored::Incomplete, 0, 0},
        {"unquoted", "Gold,1,1/84,x,y\r\n", Stored::No, 0, 0},
        {"LF only", "\"a\",\"\",\"\",\"\",\"\"\n", Stored::No, 0, 0},
        {"space after a comma", "\"a\", \"\",\"\",\"\",\"\"\r\n", Stored::No, 0, 0},
        {"six fields", "\"a\",\"\",\"\",\"\",\"\",\"\"\r\n", Stored::No, 0, 0},
        {"NUL in a field: read without it", std::string("\"a\0\",\"\",\"\",\"\",\"\"\r\n", 19), Stored::No, 0, 0},
        {"26 in a field: the data ends", "\"a\x1a\",\"\",\"\",\"\",\"\"\r\n", Stored::No, 0, 0},
    };
    for (const auto& c : cases) {
        const model::StoredRecord r = model::storedRecordAt(c.bytes);
        EXPECT_EQ(r.form, c.form) << c.what;
        // Told the bytes hold no NUL and no 26, it finds the same by the
        // quotes alone.
        if (c.bytes.find('\0') == std::string::npos && c.bytes.find('\x1a') == std::string::npos) {
            const model::StoredRecord quick = model::storedRecordAt(c.bytes, true);
            EXPECT_EQ(quick.form, r.form) << c.what;
            EXPECT_EQ(quick.length, r.length) << c.what;
            EXPECT_EQ(quick.nameLength, r.nameLength) << c.what;
        }
        if (c.form != Stored::Yes) continue;
        EXPECT_EQ(r.length, c.length) << c.what;
        EXPECT_EQ(r.nameLength, c.nameLength) << c.what;
        // Copying it is what reading and writing it again would give.
        ByteSource in(c.bytes);
        model::CardRecord back;
        for (std::string* f : model::fieldsOf(back)) ASSERT_TRUE(model::readItemInto(in, *f)) << c.what;
        EXPECT_EQ(in.position(), r.length) << c.what;
        EXPECT_EQ(line(back), c.bytes.substr(0, r.length)) << c.what;
    }
}

// What telling the stored records one by one gives: the bytes before the
// first record named `name` or not told as stored.
std::size_t storedOneByOne(std::string_view bytes, std::string_view name) {
    std::size_t at = 0;
    for (;;) {
        const model::StoredRecord r = model::storedRecordAt(bytes.substr(at), true);
        if (r.form != model::Stored::Yes || bytes.substr(at + 1, r.nameLength) == name) return at;
        at += r.length;
    }
}

TEST(CardFileGrammar, StoredRecordsAreSkippedAsToldOneByOne) {
    const std::string gold = named("Gold"), a = named("a");
    const struct {
        const char* what;
        std::string bytes;
        std::size_t before;
    } cases[] = {
        {"none named so", gold + named("b") + gold, 20 + 17 + 20},
        {"the name first", a + gold, 0},
        {"a name the one sought begins", named("ab") + a, 18},
        {"an empty name", named("") + a, 16},
        {"cut short", gold + gold.substr(0, 10), 20},
        {"a blank line", gold + "\r\n" + a, 20},
        {"unquoted", "Gold,1,1/84,x,y\r\n" + a, 0},
        {"nothing", "", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(model::storedRecordsBefore(c.bytes, "a"), c.before) << c.what;
        EXPECT_EQ(model::storedRecordsBefore(c.bytes, "a"), storedOneByOne(c.bytes, "a")) << c.what;
    }
    EXPECT_EQ(model::storedRecordsBefore(named("") + a, ""), 0u);

    // Records of every length, so that quotes and separators fall on every
    // byte of the 64 the quotes are found in at a time, some of them spoilt
    // the ways a record stops being stored, cut anywhere.
    std::mt19937 random(26);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int round = 0; round < 400; ++round) {
        std::string bytes;
        const int records = 1 + pick(12);
        for (int r = 0; r < records; ++r) {
            model::CardRecord card;
            for (std::string* f : model::fieldsOf(card)) *f = std::string(static_cast<std::size_t>(pick(40)), 'x');
            if (pick(6) == 0) card.cardName = "a";
            std::string line = model::formatCardRecord(card);
            switch (pick(12)) {
                case 0: line.erase(line.size() - 2, 1); break;            // LF alone
                case 1: line.insert(line.find(',') + 1, " "); break;      // a space after a comma
                case 2: line.insert(1 + static_cast<std::size_t>(pick(int(line.size()) - 2)), "\""); break;
                case 3: line += "\r\n"; break;                             // a blank line after it
                case 4: line[line.find("\",\"") + 1] = ';'; break;           // another separator
                case 5: line.back() = 'x'; break;                          // CR without its LF
                default: break;
            }
            bytes += line;
        }
        bytes.resize(static_cast<std::size_t>(pick(int(bytes.size()) + 1)));
        ASSERT_EQ(model::storedRecordsBefore(bytes, "a"), storedOneByOne(bytes, "a")) << testing::PrintToString(bytes);
    }
}

}  // namespace
