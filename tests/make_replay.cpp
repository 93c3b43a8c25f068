/*
 * make_replay.cpp -- writes a recording of a short Eternal game for the
 * play-through test: the game runs headless with seeded generators, and a
 * simple player stands in the middle and fires at the nearest demon for a
 * while, then stops firing until the demons take its last life. The
 * recording is made by the build under test, so it always matches the
 * game's current rules; the real program then plays it back.
 *
 * With "story" it records a Story-Easy game instead, played by a player
 * that aims at the nearest enemy with the mouse and steers away from
 * everything close; the Story play-through plays it back to the ending.
 *
 * Usage: nargol-make-replay FILE [SEED [story]]. Exit status 0 when the
 * game ended with points on the board (with "story": reached the ending).
 */
#include "support/bots.h"
#include "support/game_fixture.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

/* Records a Story-Easy game with the steering player above; 0 when it
 * reached the ending. */
static int record_story(void)
{
    controller_type = CONTROLLER_TYPE_MOUSE;
    game_init(GAME_MODE_STORY_EASY);
    int ticks = 0, last_lives = sim.lives, last_level = -1;
    bool ending = false;
    while (shell_state == STATE_GAME && ticks < 40000) {
        bot_story_mouse();
        game_logic();
        ending |= sim.game_state == GAME_STATE_ENDING;
        if (sim.current_level != last_level || sim.lives != last_lives) {
            printf("tick %d: level %d, lives %d, score %d\n", ticks, sim.current_level, sim.lives, sim.score);
            last_level = sim.current_level;
            last_lives = sim.lives;
        }
        ticks++;
    }
    const int points = sim.score;
    replay_stop();
    game_fixture_stop();
    printf("recorded %d ticks, score %d, %s\n", ticks, points,
           ending ? "the ending" : "no ending");
    return ending ? 0 : 1;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s FILE [SEED]\n", argv[0]);
        return 2;
    }
    const uint32_t seed = argc > 2 ? static_cast<uint32_t>(strtoul(argv[2], nullptr, 10)) : 7;
    /* The fixture moves to the build folder: a relative name is taken from
     * where the recorder was started. */
    std::string file = argv[1];
    if (file.empty() || file[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd))
            return 2;
        file = std::string(cwd) + "/" + file;
    }
    if (!game_fixture_start(false, seed, seed))
        return 2;
    if (!replay_record_to(file.c_str())) {
        fprintf(stderr, "cannot record to %s\n", file.c_str());
        return 2;
    }
    if (argc > 3 && std::string(argv[3]) == "story")
        return record_story();
    game_init(GAME_MODE_ETERNAL);

    /* Fires for eight seconds after the "Get ready", then only waits. */
    const int firing_ticks = GET_READY_TICKS + 8 * 60;
    int ticks = 0;
    while (shell_state == STATE_GAME && ticks < 20 * 60 * 60) {
        bot_fire_keys(ticks < firing_ticks);
        game_logic();
        ticks++;
    }
    const int points = sim.score;
    const bool ended = shell_state != STATE_GAME;
    replay_stop();
    game_fixture_stop();
    printf("recorded %d ticks, score %d, %s\n", ticks, points, ended ? "game over" : "still playing");
    return ended && points > 0 ? 0 : 1;
}
