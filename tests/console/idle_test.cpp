#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "console/console.hpp"
#include "console/headless.hpp"

namespace console {
namespace {

using namespace std::chrono_literals;

struct IdleCase {
    const char* name;
    std::chrono::milliseconds after;
    int idleSpells;  // times the person walks away before the answer is done
    int wanted;      // times onIdle runs
};

// The person walks away in the middle of a typed answer: the answer comes
// whole all the same, and the idle step runs once for each spell, never for
// a setting of zero.
TEST(IdleLimit, RunsOnceEachSpellAndLosesNoKey) {
    const IdleCase cases[] = {
        {"never", 0ms, 2, 0},
        {"one spell", 600s, 1, 1},
        {"two spells", 1ms, 2, 2},
        {"none", 1ms, 0, 0},
    };
    for (const IdleCase& t : cases) {
        HeadlessBackend keys;
        Console con(keys);
        int ran = 0;
        con.setIdleLimit(t.after, [&] { ++ran; });
        keys.type("ab");
        for (int i = 0; i < t.idleSpells; ++i) {
            keys.idle();
            keys.type("c");
        }
        keys.type("\r");
        con.moveCursor(5, 1);
        std::string wanted = "ab" + std::string(static_cast<std::size_t>(t.idleSpells), 'c');
        EXPECT_EQ(con.readField("Name:", true), wanted) << t.name;
        EXPECT_EQ(ran, t.wanted) << t.name;
        EXPECT_EQ(keys.keysLeft(), 0u) << t.name;
    }
}

// Left alone twice in a row with no key between, the idle step is not run
// again: the wait after it has no deadline.
TEST(IdleLimit, OneStepForOneLongWait) {
    HeadlessBackend keys;
    Console con(keys);
    int ran = 0;
    con.setIdleLimit(1ms, [&] { ++ran; });
    keys.idle();
    keys.idle();
    keys.type("x");
    EXPECT_EQ(con.waitKey(), "x");
    EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace console
