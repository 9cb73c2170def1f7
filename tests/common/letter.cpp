/*
 * Builds the expected text of the loss letter from a card's fields. letterLines holds the wording
 * and columns, and letterJob wraps those same lines as printer output, so a change of wording is
 * made in one place.
 */
#include "common/letter.hpp"

namespace testing_support {

namespace {

// Columns count from 1, so to(5) is four spaces; 0 would wrap around and must not be passed.
std::string to(std::size_t column) { return std::string(column - 1, ' '); }

}  // namespace

std::vector<std::string> letterLines(const LetterCard& card) {
    return {
        to(60) + "12 Harbour View Road",
        to(60) + "Springfield IL 62701",
        to(70) + "May 1 1988",
        card.name,
        card.address,
        card.city,
        "",
        "RE: Account # " + card.account,
        "",
        "Dear Sir:",
        "",
        to(5) + "In regard to the above account, I am reporting that my card was",
        "",
        "lost on or about the above date.",
        "",
        "",
        to(5) + "Please take any necessary action to insure that there is no",
        "",
        "unauthorized use of this card, and please issue a replacement as",
        "",
        "soon as possible.",
        "",
        "",
        to(5) + "Please contact me if additional information is needed.",
        "",
        "",
        "",
        "",
        to(60) + "Sincerely,",
        "",
        "",
        "",
        "",
        to(61) + "Jane Q. Public",
    };
}

std::string letterJob(const LetterCard& card) {
    // The opening blank line is added here because letterLines leaves it out.
    std::string job = "\r\n";
    for (const std::string& line : letterLines(card)) job += line + "\r\n";
    return job + "\x0c";
}

}  // namespace testing_support
