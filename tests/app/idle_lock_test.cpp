// A sealed run left alone at a wait for a key forgets the file's key: the
// next command that opens the card file asks for the passphrase again, and
// nothing else changes. The headless console's idle() stands for the wait
// that reaches its deadline; the real terminal's wait is in the end-to-end
// tests.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "app/app.hpp"
#include "common/sealing.hpp"
#include "shell/passphrase.hpp"
#include "support/harness.hpp"

namespace idle_lock {
namespace {

using namespace std::chrono_literals;
using testing_support::cardLine;

constexpr const char* Passphrase = "open sesame";
const std::string Gold = cardLine("Gold", "1234 5678", "1/84", "P.O. Box 100", "Wilmington DE 19899");
const std::string GoldRow = "Gold" + std::string(31, ' ') + "1234 5678" + std::string(30, ' ') + "1/84";
const std::string AskedRow = std::string(18, ' ') + "\xba The card file is sealed." + std::string(15, ' ') + '\xba';

struct LockingHarness : testing_support::Harness {
    explicit LockingHarness(std::chrono::seconds after, const std::string& cards = Gold) {
        disk.sealKeys().setLimitsForNewFiles(testing_support::QuickSealing);
        testing_support::writeSealed(cardFile(), cards, Passphrase);
        shell::lockWhenLeftAlone(p, after);
        type(" " + dir.path() + "/\r");
    }
    void start() {
        run([&] { app::startProgram(p); });
    }
};

// Listed once with the passphrase, left alone at the main menu, listed
// again: asked again where the lock is on, not where it is off.
TEST(IdleLock, LeftAloneTheNextOpenAsksAgain) {
    for (const auto after : {600s, 0s}) {
        LockingHarness h(after);
        h.type(std::string("1S\r") + Passphrase + "\r\r");
        h.keys.idle();
        h.type("1S\r");
        h.start();
        if (after > 0s) {
            EXPECT_EQ(h.row(11), AskedRow) << h.screenDump();
            EXPECT_FALSE(h.disk.sealKeys().hasFileKey());
        } else {
            EXPECT_EQ(h.row(5), GoldRow) << h.screenDump();
        }
    }
}

// Left alone half-way through the passphrase, the rest typed on coming
// back still makes the whole one; left alone while the cards are shown, the
// screen stays, and the command's end is as ever.
TEST(IdleLock, WhatIsUnderWayGoesOn) {
    LockingHarness typing(600s);
    typing.type("1S\ropen ");
    typing.keys.idle();
    typing.type("sesame\r");
    typing.start();
    EXPECT_EQ(typing.row(5), GoldRow) << typing.screenDump();

    LockingHarness shown(600s);
    shown.type(std::string("1S\r") + Passphrase + "\r");
    shown.keys.idle();
    shown.start();
    EXPECT_EQ(shown.row(5), GoldRow) << shown.screenDump();
    EXPECT_FALSE(shown.disk.sealKeys().hasFileKey());
}

// Left alone at a page of the listing, the run locks, and the key that
// comes after ends the listing: the next page is for whoever types the
// passphrase again. Not left alone, the key shows it.
TEST(IdleLock, ALockAtAPageOfTheListingShowsNoMore) {
    std::string eleven;
    for (int i = 1; i <= 11; ++i) eleven += cardLine("Card " + std::to_string(i), "4000", "1/84", "Box", "Town");
    for (const bool leftAlone : {true, false}) {
        LockingHarness h(600s, eleven);
        h.type(std::string("1S\r") + Passphrase + "\r");
        if (leftAlone) h.keys.idle();
        h.type("\r");
        h.start();
        if (leftAlone) {
            EXPECT_NE(h.row(6).find("*** MENU ***"), std::string::npos) << h.screenDump();
        } else {
            EXPECT_EQ(h.row(5).substr(0, 7), "Card 11") << h.screenDump();
        }
    }
}

TEST(IdleLock, TheSettingIsWholeSecondsOrARefusalThatSaysWhy) {
    EXPECT_EQ(shell::lockAfterFromSetting(nullptr), 600s);
    EXPECT_EQ(shell::lockAfterFromSetting(""), 600s);
    EXPECT_EQ(shell::lockAfterFromSetting("0"), 0s);
    EXPECT_EQ(shell::lockAfterFromSetting("86400"), 86400s);
    for (const char* bad : {"-1", "1.5", "10s", " 5", "never", "86401", "99999999999999999999"}) {
        try {
            shell::lockAfterFromSetting(bad);
            ADD_FAILURE() << bad << " was taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("'") + bad + "'"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace idle_lock
