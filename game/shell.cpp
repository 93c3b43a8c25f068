/*
 * shell.cpp -- the game's top: start-up, the top-level state machine and
 * shut-down. (Skeleton: the states join as their modules land.)
 */
#include "game/nargol.h"

int state = STATE_TITLE_IN;
int state_ticks = 0;
bool first_run = true;
int controller_type = -1;
bool upload_scores = true;
char network_id[NARGOL_TEXT_SIZE] = "Anonymous";
int display_type = 0;
bool force_aspect = true;
int high_score[NARGOL_GAME_MODES] = {10000, 10000, 10000};
const char *game_mode_text[NARGOL_GAME_MODES] = {"Story", "Story-Easy", "Eternal"};
bool mouse_disabled = false;
bool click = false;
int leaderboard_place = -1;
char copyright_message[NARGOL_TEXT_SIZE] = "";
ALLEGRO_USTR *copyright_message_ustr = nullptr;
ALLEGRO_USTR *copyright_message_uchar = nullptr;
KAF_CONTROLLER *controller = nullptr;
CINEMA *cinema = nullptr;
CINEMA *ending_cinema = nullptr;
KAF_RNG_STATE rng_state;

KAF_ANIMATION *animation[NARGOL_ANIMATIONS];
ALLEGRO_BITMAP *bitmap[NARGOL_BITMAPS];
ALLEGRO_SAMPLE *sample[NARGOL_SAMPLES];
ALLEGRO_FONT *font[NARGOL_FONTS];
KAF_ATLAS *atlas[NARGOL_ATLASES];

void process_arguments(int argc, char **argv) {}
void event_handler(ALLEGRO_EVENT *event, void *data) { kaf_event_handler(event); }
void logic(void *data) {}
void render(void *data) {}
void render_mouse(void) {}

bool initialize(int argc, char **argv)
{
    process_arguments(argc, argv);
    return kaf_initialize("The Nargol", 640, 480, 60.0, logic, render, 1359, nullptr) != 0;
}

void uninitialize(void) {}

int shell_main(int argc, char **argv)
{
    if (!initialize(argc, argv))
        return -1;
    kaf_run();
    kaf_stop_music();
    uninitialize();
    kaf_finish();
    return 0;
}
