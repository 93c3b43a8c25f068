/*
 * data_fixtures.h -- helpers for the tests of the game's data directory:
 * a reader of cut-scene files (".cin", magic "CINMA") that loads each
 * embedded animation with the framework's stream reader, and a listing of
 * a folder's files for comparing two data directories.
 */
#pragma once

#include "kaf/kaf.h"

#include <string>
#include <vector>

/* One thing a frame shows: a picture or a line of dialogue. */
struct DATA_CINEMA_ENTITY {
    int type;                 /* 0 text, 1 picture, as stored (0..255) */
    int index;                /* picture: index into the animations */
    float x, y, z;            /* picture: position and depth */
    float spare_1, spare_2;   /* stored, unused by playback */
    std::string text;         /* text: the dialogue, as many bytes as stored */
};

struct DATA_CINEMA_FRAME {
    std::vector<DATA_CINEMA_ENTITY> entity; /* in file order */
    int spare;                              /* the frame's stored spare value */
};

/* A whole cut-scene file as read. The animations are owned. */
struct DATA_CINEMA {
    std::vector<KAF_ANIMATION *> animation; /* null where one failed to load */
    std::vector<DATA_CINEMA_FRAME> frame;
};

/* Reads a cut-scene file. Counts are taken as stored (negative: none) but
 * a count or text length that runs past the end of the file is an error,
 * and so are bytes left over after the last frame. False with a message in
 * *error (the animations read so far stay in *out; free it either way). */
bool data_read_cinema(const std::string &path, DATA_CINEMA *out, std::string *error);
/* Destroys the animations and empties the record. */
void data_free_cinema(DATA_CINEMA *cinema);

/* Every regular file below `dir`, as paths relative to it, sorted; a
 * symbolic link counts as a file so that it shows up in comparisons. */
std::vector<std::string> data_list_files(const std::string &dir);
