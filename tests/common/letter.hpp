#pragma once
// The loss letter as the sender of the tests' roads gets it: Jane Q. Public
// of 12 Harbour View Road, Springfield IL 62701, writing on May 1 1988 about
// a card that was lost. Stated here once, line by line, for every test that
// reads a letter back (from the printer, a print server or a PDF page).
#include <string>
#include <vector>

namespace testing_support {

// The card a letter is about, as the card file holds it.
struct LetterCard {
    std::string name;
    std::string account;
    std::string address;
    std::string city;
};

// The letter's lines after its first, blank one (which a PDF page does not
// show: it stands at the top of the page).
std::vector<std::string> letterLines(const LetterCard& card);

// The whole job as the printer gets it: the blank line, the lines, each ended
// by CR LF, and the form feed that ends the page.
std::string letterJob(const LetterCard& card);

}  // namespace testing_support
