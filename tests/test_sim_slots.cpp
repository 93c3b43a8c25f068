/*
 * test_sim_slots.cpp -- where a new entity goes: the lowest slot not in
 * use, a hole left below busy slots before the free tail, and nothing at
 * all once every slot is taken (the caller then drops the new entity
 * rather than overwrite a live one).
 */
#include "sim/sim.h"

#include <gtest/gtest.h>

#include <string>

TEST(SimSlots, TheLowestFreeSlotOrNoneWhenFull)
{
    struct Case {
        const char *busy; /* '#' for an active slot, '.' for a free one */
        int expect;       /* index returned, -1 for null */
    };
    const Case cases[] = {
        {"....", 0}, {"#...", 1}, {"##.#.", 2}, {"###.", 3}, {"####", -1}, {"", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.busy);
        ENTITY slot[8] = {};
        int count = static_cast<int>(std::string(c.busy).size());
        for (int i = 0; i < count; i++)
            slot[i].active = c.busy[i] == '#';
        ENTITY *free_slot = sim_free_slot(slot, count);
        EXPECT_EQ(free_slot, c.expect < 0 ? nullptr : &slot[c.expect]);
    }
}
