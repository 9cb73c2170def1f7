#pragma once
// What the listing reads of a card file, for the tests of every command that
// must read one as the listing does. For test programs that link the cards
// room.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cards/commands.hpp"
#include "model/card_table.hpp"
#include "support/harness.hpp"

namespace testing_support {

// The cards the listing reads of the card file `h` holds: it fills the table
// from slot 1, and a slot it did not read to its fifth item keeps the mark
// put there.
inline std::vector<model::CardRecord> listedCards(CommandHarness& h) {
    const std::string unread = "\x01unread";
    for (int n = 1; n <= model::MaxCards; ++n) h.p.table[n].companyCityStateZip = unread;
    h.type("S\r" + std::string(10, '\r'));
    bool returned = false;
    h.run([&] {
        cards::listCards(h.cmd);
        returned = true;
    });
    EXPECT_TRUE(returned) << h.screenDump();
    std::vector<model::CardRecord> cards;
    for (int n = 1; n <= model::MaxCards && h.p.table[n].companyCityStateZip != unread; ++n)
        cards.push_back(h.p.table[n]);
    return cards;
}

}  // namespace testing_support
