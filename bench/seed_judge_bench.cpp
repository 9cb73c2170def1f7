// The seed judge over random card files: for every file and every seed the
// seed question accepts, the file is encoded with that seed and judged; the
// right seed must be the one found (else the encoder refuses the file and
// says so) and no other may be. Files of 1 to 60 cards (and some of about
// 100 KiB, judged on their first block), in every form a card file is met
// in, their fields in plain ASCII or mostly tabs and code page 437 letters.
// Also the time one judgement takes.
//
//   seed_judge_bench [files [random-seed]]     (default 600 files, seed 1)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "model/card_format.hpp"
#include "scrambler/scrambler.hpp"

namespace {

// Builds random card files, encodes each one under 253 seeds, and checks which seed the judge
// names from the encoded bytes alone. Maker draws a file from words up through fields and cards,
// and encodeAll scrambles it. main then times the SeedJudge constructor and adds the outcome to a
// Tally per letter kind, per form and overall. The loop index, not chance, chooses the letter kind
// and form, and one generator supplies everything random, so the order of draws shapes every later
// file. The tables and median times are printed at the end, and the exit status depends on wrong
// seeds alone.
enum class Letters { Ascii, Tabs, Accented, Greek, Box, Mixed, Count };
enum class Form { Stored, LfOnly, Unquoted, UnquotedLf, NoFinalEnd, BlankLines, Count };

// Indexed by the enum values, so both name lists must keep the order of their enums.
const char* const LettersNames[] = {"ASCII", "tabs", "accented", "Greek", "box", "mixed"};
const char* const FormNames[] = {"stored", "LF only", "unquoted", "unquoted LF", "no final end", "blank lines"};

class Maker {
public:
    explicit Maker(unsigned seed) : random_(seed) {}
    // 0 to n - 1; n must be above zero, since it is the divisor.
    int pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }

    std::string word(Letters letters) {
        static const char* const Ascii[] = {"VISA",    "MasterCard", "Gold",  "Sears",   "Texaco", "Diners",
                                            "Club",    "Express",    "Bank",  "Savings", "First",  "National",
                                            "Main",    "Street",     "Box",   "Dept.",   "Suite",  "Avenue",
                                            "Chicago", "Wilmington", "Omaha", "Dallas",  "NY",     "IL"};
        // Both ends are included: 176 to 223 gives 176 + r % 48.
        const auto from = [&](unsigned lo, unsigned hi, int length) {
            std::string w;
            for (int i = 0; i < length; ++i) w += static_cast<char>(lo + random_() % (hi - lo + 1));
            return w;
        };
        switch (letters) {
            case Letters::Ascii: return Ascii[pick(24)];
            case Letters::Tabs: return pick(3) == 0 ? "\t" : std::string(Ascii[pick(24)]) + "\t";
            case Letters::Accented: return from(128, 165, 2 + pick(8));
            case Letters::Greek: return from(224, 238, 2 + pick(8));
            case Letters::Box: return from(176, 223, 2 + pick(8));
            // Mixed draws again for each word, from the first five kinds only (0 to 4), so the
            // call never comes back here; a new kind must go before Mixed and raise the 5.
            default: return word(static_cast<Letters>(pick(5)));
        }
    }

    std::string field(Letters letters, int words) {
        std::string f;
        for (int i = 0; i < words; ++i) {
            if (i) f += ' ';
            f += word(letters);
        }
        return f;
    }

    std::string digits(int n) {
        std::string d;
        for (int i = 0; i < n; ++i) d += static_cast<char>('0' + pick(10));
        return d;
    }

    model::CardRecord card(Letters letters) {
        const char* const separators[] = {"-", " ", ""};
        // Drawn once a card, so all four groups of an account number are parted alike.
        const char* sep = separators[pick(3)];
        std::string account;
        for (int g = 0; g < 4; ++g) {
            if (g) account += sep;
            account += digits(4);
        }
        return {field(letters, 1 + pick(3)), account, std::to_string(1 + pick(12)) + "/" + digits(2),
                (pick(2) ? "P.O. Box " + digits(1 + pick(4)) : digits(3) + " " + field(letters, 2)),
                field(letters, 1 + pick(2)) + (pick(2) ? ", " : " ") + digits(5)};
    }

    std::string file(Letters letters, Form form, int cards) {
        std::string out;
        const bool unquoted = form == Form::Unquoted || form == Form::UnquotedLf;
        for (int i = 0; i < cards; ++i) {
            model::CardRecord c = card(letters);
            std::string line;
            if (unquoted) {
                for (std::string* f : model::fieldsOf(c)) {
                    // Without quotes a comma inside a field would split it in two, so it becomes a
                    // space; this changes only the local card.
                    std::replace(f->begin(), f->end(), ',', ' ');
                    // The comma goes before each field but cardName, which counts on fieldsOf
                    // giving that one first.
                    if (f != &c.cardName) line += ',';
                    line += *f;
                }
                line += "\r\n";
            } else {
                line = model::formatCardRecord(c);
            }
            // Takes out the CR and leaves the LF: in "AB\r\n", of size 4, the byte at index 2
            // goes.
            if (form == Form::LfOnly || form == Form::UnquotedLf) line.erase(line.size() - 2, 1);
            if (form == Form::BlankLines && pick(4) == 0) line += "\r\n";
            out += line;
        }
        // Drops the last CR LF; needs at least one card, which main's counts ensure.
        if (form == Form::NoFinalEnd) out.resize(out.size() - 2);
        return out;
    }

private:
    std::mt19937 random_;
};

std::string encodeAll(std::string_view bytes, int seed) {
    std::string out(bytes.size(), '\0');
    const scrambler::ByteTable table = scrambler::encodeTable(seed);
    scrambler::translateBytes(table, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                              reinterpret_cast<std::uint8_t*>(out.data()), bytes.size());
    return out;
}

// A wrong seed found counts in both rightRefused and wrongPassed, so wrongPassed is never the
// larger.
struct Tally {
    long files = 0, judged = 0, rightRefused = 0, wrongPassed = 0;
};

}  // namespace

int main(int argc, char** argv) {
    // Text that is no number reads as 0 and is raised to one file.
    const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 600;
    Maker make(argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 1u);
    std::vector<int> seeds;
    for (int s = 1; s <= 254; ++s)
        if (s != 13) seeds.push_back(s);

    Tally byLetters[static_cast<int>(Letters::Count)], byForm[static_cast<int>(Form::Count)], all;
    std::vector<double> shortTimes, longTimes;
    for (int i = 0; i < files; ++i) {
        const auto letters = static_cast<Letters>(i % static_cast<int>(Letters::Count));
        // The form moves on once all six letter kinds have had a turn, so 36 files meet each
        // pairing once: file 8 is accented (8 % 6 = 2) and LF only (8 / 6 = 1).
        const auto form = static_cast<Form>((i / static_cast<int>(Letters::Count)) % static_cast<int>(Form::Count));
        // One file in ten is long enough to be judged on its first block.
        const bool longFile = i % 10 == 9;
        const std::string bytes = make.file(letters, form, longFile ? 1200 : 1 + make.pick(60));
        Tally t;
        t.files = 1;
        for (int right : seeds) {
            const std::string encoded = encodeAll(bytes, right);
            // A shorter file is taken whole; the view points into encoded, which must outlive the
            // judgement.
            const std::string_view sample = std::string_view(encoded).substr(0, scrambler::SeedSample);
            // The clock starts after the encoding, so only the judge's constructor is timed.
            const auto start = std::chrono::steady_clock::now();
            // The second argument is true when the sample is the whole file, not just its first
            // block.
            const scrambler::SeedJudge judge(sample, sample.size() == encoded.size());
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            (longFile ? longTimes : shortTimes).push_back(seconds);
            ++t.judged;
            if (judge.seed() != right) ++t.rightRefused;
            // Seed 0 means none was found. With 7 right, an answer of 0 counts as refused only,
            // and 9 as refused and wrong.
            if (judge.seed() != right && judge.seed() != 0) ++t.wrongPassed;
        }
        // Each file enters one letter row, one form row and the total, so either group of rows
        // adds up to "all".
        for (Tally* sum : {&byLetters[static_cast<int>(letters)], &byForm[static_cast<int>(form)], &all}) {
            sum->files += t.files;
            sum->judged += t.judged;
            sum->rightRefused += t.rightRefused;
            sum->wrongPassed += t.wrongPassed;
        }
    }

    const auto row = [](const char* what, const Tally& t) {
        std::printf("| %-14s | %5ld | %7ld | %13ld | %12ld |\n", what, t.files, t.judged, t.rightRefused,
                    t.wrongPassed);
    };
    std::printf("| files          | files | judged  | right refused | wrong passed |\n");
    std::printf("|---|---|---|---|---|\n");
    for (int l = 0; l < static_cast<int>(Letters::Count); ++l) row(LettersNames[l], byLetters[l]);
    for (int f = 0; f < static_cast<int>(Form::Count); ++f) row(FormNames[f], byForm[f]);
    row("all", all);
    // Sorts the caller's vector in place and takes the upper middle of an even count (v[2] of
    // four); with fewer than ten files there are no long times, and 0 is shown.
    const auto median = [](std::vector<double>& v) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("\none judgement, median: %.1f us (files of 1 to 60 cards), %.1f us (first block of 64 KiB)\n",
                median(shortTimes) * 1e6, median(longTimes) * 1e6);
    // Refusals are only reported; a single wrong seed makes the run fail.
    return all.wrongPassed == 0 ? 0 : 1;
}
