/*
 * screens_fixtures.h -- helpers for the tests of the cut-scenes, the
 * controls screens and the leaderboard screen: cut-scene file builders,
 * the game's data directory made reachable from a test's private working
 * directory, and the project's leaderboard service run as a child process
 * on a free loopback port.
 */
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

/* Links the build's data directory as "data" into the working directory,
 * so the game's relative paths ("data/fonts/...") resolve. */
bool screens_link_data(void);

/* One entity of a cut-scene fixture. The text's own length is stored
 * unless text_length is set to another value (for hostile files). */
#define CIN_TEST_OWN_LENGTH 0x7fffffff
struct CIN_TEST_ENTITY {
    int type;
    int index;
    float x, y, z;
    std::string text;
    int text_length = CIN_TEST_OWN_LENGTH;
};

/* The 16-byte header: "CINMA" and 11 zero bytes. */
void cin_test_put_header(std::vector<uint8_t> &out);
void cin_test_put_entity(std::vector<uint8_t> &out, const CIN_TEST_ENTITY &entity);
/* A whole file: the animations (streams as they are), then the frames
 * (each with its entity count, entities and a spare of 7). */
std::vector<uint8_t> cin_test_file(const std::vector<std::vector<uint8_t>> &animations,
                                   const std::vector<std::vector<CIN_TEST_ENTITY>> &frames);
/* A small version-1 animation stream with one 4x4 picture. */
std::vector<uint8_t> cin_test_animation(void);

/* The leaderboard service, started with a fresh database and no insert
 * rate limit; stopped (SIGTERM) when the record goes. */
struct SCREENS_SERVICE {
    pid_t pid = -1;
    int output = -1;
    std::string base; /* "http://127.0.0.1:PORT" */
    bool start(void);
    int stop(void);   /* exit status, -1 when it had to be killed */
    ~SCREENS_SERVICE();
};
