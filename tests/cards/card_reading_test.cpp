// The listing and the deletion read a card file alike: the cards the listing
// shows are the cards the deletion offers, under the same names, and deleting
// one card leaves every other record's bytes as they were. The files are the
// ones another program or a hand edit leaves: line ends of LF or CR alone,
// blank lines, and such a line end where the deletion's quick search changes
// pace (its 64-byte steps, the 64 KiB blocks the file is read in).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "cards/commands.hpp"
#include "common/sealing.hpp"
#include "model/card_table.hpp"
#include "support/harness.hpp"
#include "support/listing.hpp"

namespace reading_agreement {

using testing_support::readFile;
using testing_support::writeFile;
using Harness = testing_support::CommandHarness;

constexpr const char* Passphrase = "open sesame";

// A record as the reading rules take it: the bytes its five items are read
// from (a line end left unread by the record before belongs to it), and
// what its first three items read as, the three the deletion shows.
struct Rec {
    std::string bytes;
    std::string name;
    std::string account;
    std::string date;
};

// Five quoted items, the last three empty; `end` after the fifth.
std::string line(const std::string& name, const std::string& account, const std::string& end) {
    return "\"" + name + "\",\"" + account + "\",\"\",\"\",\"\"" + end;
}
Rec stored(const std::string& name, const std::string& account) { return {line(name, account, "\r\n"), name, account, ""}; }
// Ended by an LF alone or a CR alone: the reader takes the CR but not the
// LF, which the next record's first item then begins with.
Rec lfEnded(const std::string& name, const std::string& account) { return {line(name, account, ""), name, account, ""}; }
Rec crEnded(const std::string& name, const std::string& account) { return {line(name, account, "\r"), name, account, ""}; }
// What follows an LF alone: its first item is not quoted, as it begins with
// the LF, and keeps its quotes.
Rec afterLf(const std::string& name, const std::string& account) {
    return {"\n" + line(name, account, "\r\n"), "\"" + name + "\"", account, ""};
}

std::string bytesOf(const std::vector<Rec>& recs, std::size_t except = std::string::npos) {
    std::string s;
    for (std::size_t i = 0; i < recs.size(); ++i)
        if (i != except) s += recs[i].bytes;
    return s;
}

struct Case {
    std::string what;
    std::vector<Rec> records;  // the whole file, record by record
    std::string tail;          // what follows them and ends inside a record
    std::size_t drop;          // the record to delete; the others of its name are declined
};

std::vector<Case> cases() {
    const Rec blanks{"\r\n\r\n\r\n\r\n\r\n", "", "", ""};
    std::vector<Case> cs = {
        {"crLf", {stored("A", "1"), stored("X", "6666"), stored("B", "2")}, "", 1},
        // The LF is no line end after a closing quote: the next name keeps
        // its quotes, and the card named X is the one after it.
        {"lfAloneNextNotX", {lfEnded("A", "1"), afterLf("X", "6666"), stored("X", "7777")}, "", 2},
        {"lfAloneDropBefore", {lfEnded("A", "1"), afterLf("X", "6666"), stored("B", "2")}, "", 0},
        {"lfAloneTwice", {lfEnded("X", "1"), {"\n" + line("X", "2", ""), "\"X\"", "2", ""}, afterLf("X", "3")}, "", 0},
        {"crAlone", {crEnded("A", "1"), stored("X", "6666"), crEnded("X", "7"), stored("B", "2")}, "", 2},
        {"crAloneLast", {stored("A", "1"), crEnded("X", "6666")}, "", 1},
        // Five blank lines are five empty items: a card of its own.
        {"fiveBlankLines", {stored("A", "1"), blanks, stored("X", "6666")}, "", 2},
        {"fiveBlankLinesDropped", {stored("A", "1"), blanks, stored("X", "6666")}, "", 1},
        // One blank line shifts every later item: the card after it is
        // named "", X's name its account number, and the file ends inside a
        // record.
        {"blankLineBetween", {stored("A", "1"), {"\r\n\"X\",\"6666\",\"\",\"\",", "", "X", "6666"}}, "\"\"\r\n", 1},
        {"blankLastLine", {stored("A", "1"), stored("X", "6666")}, "\r\n", 1},
    };
    // An LF or a CR alone just before, at and just after a 64-byte step and
    // a 64 KiB block, ending a record behind stored ones that the quick
    // search passes over; that record dropped, or the card after the next.
    for (const std::size_t edge : {std::size_t{64}, std::size_t{64} * 1024})
        for (const std::size_t at : {edge - 1, edge, edge + 1}) {
            const Rec first = stored("B", "1");
            const std::size_t padLength = at - first.bytes.size() - line("A", "1", "").size();
            const Rec pad = stored("Pad", std::string(padLength - stored("Pad", "").bytes.size(), '9'));
            const std::string where = " at " + std::to_string(at);
            for (const std::size_t drop : {2, 4}) {
                cs.push_back({"lfAtEdge" + where,
                              {first, pad, lfEnded("A", "1"), afterLf("X", "6666"), stored("X", "7777")}, "", drop});
                cs.push_back({"crAtEdge" + where,
                              {first, pad, crEnded("A", "1"), stored("X", "6666"), stored("X", "7777")}, "", drop});
            }
        }
    return cs;
}

// The card file, sealed with its passphrase held as if typed, or plain.
void putCardFile(Harness& h, const std::string& file, bool sealed) {
    if (!sealed) {
        writeFile(h.cardFile(), file);
        return;
    }
    testing_support::holdPassphrase(h.disk.sealKeys(), Passphrase);
    testing_support::writeSealed(h.cardFile(), file, Passphrase);
}

// The cards the listing read.
std::vector<model::CardRecord> listed(const std::string& file, bool sealed) {
    Harness h;
    putCardFile(h, file, sealed);
    return testing_support::listedCards(h);
}

// Row 12 as the deletion shows a card: trailing spaces are not kept.
std::string offerLine(const Rec& r) {
    std::string row = std::string(14, ' ') + r.name + " " + r.account + " " + r.date;
    row.erase(row.find_last_not_of(' ') + 1);
    return row;
}

const std::string Question = std::string(24, ' ') + "Is this the record you want Y/N:?";

TEST(CardReading, ListingAndDeletionAgreeAndOtherRecordsKeepTheirBytes) {
    for (const Case& c : cases()) {
        for (const bool sealed : {false, true}) {
            const Rec& target = c.records[c.drop];
            SCOPED_TRACE(c.what + (sealed ? " sealed" : "") + " dropping " + target.name + " " + target.account);
            const std::string before = bytesOf(c.records) + c.tail;

            // The listing: every record, read as the table of cases says.
            const std::vector<model::CardRecord> shown = listed(before, sealed);
            ASSERT_EQ(shown.size(), c.records.size());
            for (std::size_t i = 0; i < shown.size(); ++i) {
                EXPECT_EQ(shown[i].cardName, c.records[i].name) << i;
                EXPECT_EQ(shown[i].accountNumber, c.records[i].account) << i;
                EXPECT_EQ(shown[i].expirationDate, c.records[i].date) << i;
            }

            // The deletion offers the listing's cards of that name, in file
            // order; only the target is confirmed.
            Harness h;
            putCardFile(h, before, sealed);
            std::vector<std::string> expectedOffers;
            std::string keys = target.name + "\r";
            for (std::size_t i = 0; i < c.records.size(); ++i) {
                if (c.records[i].name != target.name) continue;
                expectedOffers.push_back(offerLine(c.records[i]));
                keys += i == c.drop ? "y\r" : "n\r";
            }
            std::vector<std::string> offers;
            h.keys.beforeEachKey = [&](const console::Screen&) {
                // Once a question, before its answer is typed.
                if (h.row(14) == Question) offers.push_back(h.row(12));
            };
            h.type(keys + "\r");
            bool returned = false;
            h.run([&] {
                cards::deleteCard(h.cmd);
                returned = true;
            });
            EXPECT_TRUE(returned) << h.screenDump();
            EXPECT_EQ(h.keys.keysLeft(), 0u);
            EXPECT_EQ(offers, expectedOffers);

            const std::string after = sealed ? testing_support::readSealed(h.cardFile(), Passphrase) : readFile(h.cardFile());
            if (!c.tail.empty()) {
                // A file that ends inside a record is not written at all.
                EXPECT_TRUE(after == before);
                EXPECT_NE(h.row(16).find("File ends inside a record - nothing deleted."), std::string::npos)
                    << h.screenDump();
                continue;
            }
            const std::string expectedAfter = bytesOf(c.records, c.drop);
            const auto diff = std::mismatch(after.begin(), after.end(), expectedAfter.begin(), expectedAfter.end());
            EXPECT_TRUE(after == expectedAfter) << "sizes " << after.size() << " and " << expectedAfter.size()
                                                << ", first difference at " << (diff.first - after.begin()) << ": "
                                                << testing::PrintToString(after.substr(static_cast<std::size_t>(diff.first - after.begin()), 40));
            EXPECT_EQ(h.row(16), std::string(32, ' ') + "Record Deleted") << h.screenDump();

            // And the listing reads every other card as it did.
            const std::vector<model::CardRecord> left = listed(after, sealed);
            std::vector<model::CardRecord> expected = shown;
            expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(c.drop));
            EXPECT_EQ(left.size(), expected.size());
            for (std::size_t i = 0; i < std::min(left.size(), expected.size()); ++i)
                EXPECT_EQ(left[i].cardName, expected[i].cardName) << i;
        }
    }
}

}  // namespace reading_agreement
