// The road of one typical use, through the whole program: three cards typed,
// appended, listed on the screen, and the end of the run.
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "support/harness.hpp"

namespace {

using testing_support::cardLine;
using testing_support::Harness;
using testing_support::readFile;

// Each of the five answers ends with Enter, while the closing "y" is a single key with none. A
// field holding a comma has to come already wrapped in quotes, as Silver's address does; the
// quotes are not part of the stored value.
std::string typedCard(const char* name, const char* acct, const char* date, const char* addr, const char* city) {
    return std::string(name) + "\r" + acct + "\r" + date + "\r" + addr + "\r" + city + "\r" + "y";
}

// The keys must follow the order of the prompts, since one too many or too few shifts every later
// answer. The script stops with the listing on the screen, so a caller can add keys to go on from
// there.
std::string roadUpToTheListing(const Harness& h) {
    return " " + h.dir.path() + "/\r" +  // title, data path
           "2" +                            // the entry
           typedCard("Gold", "1234 5678", "1/84", "P.O. Box 100", "Wilmington DE 19899") +
           typedCard("Silver", "99-88", "12/85", "\"1 Main St, Suite 4\"", "Dover DE 19901") +
           typedCard("Bronze", "", "", "", "") + "END\r" +  // the end word as the fourth name
           "\r" +                                            // insert-disk wait
           "1" + "S" + "\r";                                 // listing on the screen
}

TEST(TypicalRoad, CardsTypedAreAppendedAndListed) {
    Harness h;
    h.type(roadUpToTheListing(h));
    int status = -1;
    h.run([&] { status = app::startProgram(h.p); });
    // The script runs out before startProgram returns, so status is never assigned and keeps its
    // -1.
    EXPECT_EQ(status, -1) << "the run waits at the listing's closing frame";

    EXPECT_EQ(readFile(h.cardFile()), cardLine("Gold", "1234 5678", "1/84", "P.O. Box 100", "Wilmington DE 19899") +
                                          cardLine("Silver", "99-88", "12/85", "1 Main St, Suite 4", "Dover DE 19901") +
                                          cardLine("Bronze"));

    EXPECT_EQ(h.row(1), std::string(25, ' ') + "Credit cards on file to date:");
    EXPECT_EQ(h.row(3), "Name" + std::string(31, ' ') + "Account #" + std::string(20, ' ') + "Expiration date");
    // Columns line up whatever the name's length: 4 + 31 and 6 + 29 both put the account at column
    // 36, and the dates both start at column 75.
    EXPECT_EQ(h.row(5), "Gold" + std::string(31, ' ') + "1234 5678" + std::string(30, ' ') + "1/84");
    EXPECT_EQ(h.row(6), "Silver" + std::string(29, ' ') + "99-88" + std::string(34, ' ') + "12/85");
    EXPECT_EQ(h.row(7), "Bronze");
    EXPECT_EQ(h.row(8), "");
    EXPECT_EQ(h.row(9), std::string(33, ' ') + "End of file.");
    EXPECT_EQ(h.row(22), std::string(25, ' ') + "\xba Press ENTER to continue. \xba");
}

TEST(TypicalRoad, EndsWithStatusZeroAfterTheMenuComesBack) {
    Harness h;
    // Enter leaves the closing frame for the menu, where 6 needs no Enter.
    h.type(roadUpToTheListing(h) + "\r" + "6");
    int status = -1;
    h.run([&] { status = app::startProgram(h.p); });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(h.filesOpen() > 0 || h.p.outputChannel.isOpen());
}

}  // namespace
