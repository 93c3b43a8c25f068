/*
 * game.cpp -- one game from start to end as the player sees and hears it:
 * loading and freeing the game's pictures and sounds, starting the
 * simulation, each tick's step (the pause menu's choice into the input,
 * then the simulation's events turned into sounds, particles, score texts,
 * banners, the red flash and the screen shake, the boss's music and the
 * next level's pictures), how sounds are mixed in a pile-up, and the end
 * of a game (high score saved, score handed to the leaderboard, on to the
 * results screen or the ending cut-scene).
 */
#include "game/nargol.h"

#include <cmath>
#include <cstdio>
#include <cstring>

int game_mode = GAME_MODE_STORY;
bool got_high_score = false;
int watch_kind = WATCH_NONE;
char watch_name[WATCH_NAME_SIZE] = "";

/* Where a watched game goes back to. */
static int watch_board_mode = 0;         /* WATCH_BOARD: the board it was chosen on */
static int watch_title_menu = MENU_MAIN; /* WATCH_ATTRACT: the title's menu on screen */
char banner_text[2][BANNER_TEXT_SIZE];
int banner_time = 0;
int hurt_time = 0;
int shake_time = 0;
int shake_length = 1;
float shake_size = 0.0f;
bool screen_shake = true;
ENTITY particle[PARTICLES];
int game_pause_choice = 0;

int game_sample_plays[16];
float game_sample_pan[16];
char game_load_failed[256] = "";

/* ---- sounds ----------------------------------------------------------- */

/* One sound still sounding: which sample, from which tick, at what gain. */
struct GAME_VOICE {
    int index;
    int start, end;               /* ticks of sound_clock, end exclusive */
    float gain;
};

static GAME_VOICE sound_voice[GAME_SOUND_TRACKED];
static int sound_clock = 0;       /* game_logic ticks since the program started */
/* Per sample: its largest magnitude in each tick of its length, and the
 * length in ticks (0: not loaded). */
static float sound_envelope[16][GAME_SOUND_ENVELOPE];
static int sound_ticks[16];

/* Measures a loaded sample's envelope; unknown sample formats count as
 * full scale throughout. */
static void game_measure_sample(int index)
{
    ALLEGRO_SAMPLE *s = sample[index];
    sound_ticks[index] = 0;
    if (!s)
        return;
    unsigned frequency = al_get_sample_frequency(s);
    unsigned frames = al_get_sample_length(s);
    int channels = (int)al_get_channel_count(al_get_sample_channels(s));
    if (frequency == 0 || channels <= 0)
        return;
    int ticks = (int)(((unsigned long long)frames * 60 + frequency - 1) / frequency);
    sound_ticks[index] = ticks > 0 ? ticks : 1;
    float *envelope = sound_envelope[index];
    for (int t = 0; t < GAME_SOUND_ENVELOPE; t++)
        envelope[t] = 0.0f;
    const void *data = al_get_sample_data(s);
    ALLEGRO_AUDIO_DEPTH depth = al_get_sample_depth(s);
    if (!data || (depth != ALLEGRO_AUDIO_DEPTH_INT16 && depth != ALLEGRO_AUDIO_DEPTH_FLOAT32)) {
        for (int t = 0; t < GAME_SOUND_ENVELOPE; t++)
            envelope[t] = 1.0f;
        return;
    }
    for (unsigned f = 0; f < frames; f++) {
        int t = (int)((unsigned long long)f * 60 / frequency);
        if (t >= GAME_SOUND_ENVELOPE)
            t = GAME_SOUND_ENVELOPE - 1;
        for (int c = 0; c < channels; c++) {
            size_t at = (size_t)f * channels + c;
            float v = depth == ALLEGRO_AUDIO_DEPTH_INT16 ? ((const int16_t *)data)[at] / 32768.0f
                                                        : ((const float *)data)[at];
            v = fabsf(v);
            if (v > envelope[t])
                envelope[t] = v;
        }
    }
}

static float game_envelope(int index, int t)
{
    if (t < 0 || t >= sound_ticks[index])
        return 0.0f;
    return sound_envelope[index][t < GAME_SOUND_ENVELOPE ? t : GAME_SOUND_ENVELOPE - 1];
}

float game_sound_level(int ahead)
{
    float level = 0.0f;
    int t = sound_clock + ahead;
    for (const GAME_VOICE &v : sound_voice) {
        if (v.end > t)
            level += v.gain * game_envelope(v.index, t - v.start);
    }
    return level;
}

void game_sound_reset(void)
{
    for (GAME_VOICE &v : sound_voice)
        v = {0, 0, 0, 0.0f};
}

float game_play_sample(int index, float gain, float pan)
{
    if (index < 0 || index >= 16)
        return 0.0f;
    game_sample_plays[index]++;
    game_sample_pan[index] = pan;
    if (!sample[index] || sound_ticks[index] <= 0)
        return 0.0f;
    int same = 0, slot = -1;
    for (int v = 0; v < GAME_SOUND_TRACKED; v++) {
        if (sound_voice[v].end > sound_clock)
            same += sound_voice[v].index == index ? 1 : 0;
        else if (slot < 0)
            slot = v;
    }
    if (slot < 0 || same >= GAME_SOUND_VOICES)
        return 0.0f;
    gain /= (float)(1 + same);
    /* The room under full scale, tick by tick, over the new sound's length. */
    for (int t = 0; t < sound_ticks[index]; t++) {
        float own = game_envelope(index, t);
        if (own <= 0.0f)
            continue;
        float room = (1.0f - game_sound_level(t)) / own;
        if (room < gain)
            gain = room;
    }
    if (gain < GAME_SOUND_QUIETEST)
        return 0.0f;
    sound_voice[slot] = {index, sound_clock, sound_clock + sound_ticks[index], gain};
    if (kaf_flags & KAF_INIT_SOUND)
        al_play_sample(sample[index], gain, pan, 1.0f, ALLEGRO_PLAYMODE_ONCE, nullptr);
    return gain;
}

/* ---- banners, flash and shake ------------------------------------------- */

void game_show_banner(const char *first, const char *second, int ticks)
{
    snprintf(banner_text[0], sizeof banner_text[0], "%s", first ? first : "");
    snprintf(banner_text[1], sizeof banner_text[1], "%s", second ? second : "");
    banner_time = ticks;
}

void game_start_shake(float size, int ticks)
{
    if (ticks <= 0)
        return;
    float now = shake_time > 0 ? shake_size * shake_time / shake_length : 0.0f;
    if (size < now)
        return;
    shake_size = size;
    shake_time = ticks;
    shake_length = ticks;
}

void game_shake_offset(float *dx, float *dy)
{
    *dx = 0.0f;
    *dy = 0.0f;
    if (!screen_shake || shake_time <= 0 || shake_length <= 0)
        return;
    /* Dies away with the square of the time left; the direction turns
     * quickly and irregularly without a generator. */
    float k = (float)shake_time / shake_length;
    float size = shake_size * k * k;
    *dx = size * sinf(shake_time * 2.39f);
    *dy = size * cosf(shake_time * 3.71f);
}

/* The effects' clocks, run on every tick but a paused one. */
static void game_effects_logic(void)
{
    if (banner_time > 0)
        banner_time--;
    if (hurt_time > 0)
        hurt_time--;
    if (shake_time > 0)
        shake_time--;
}

/* ---- loading ---------------------------------------------------------- */

static bool load_failed(const char *file_name)
{
    snprintf(game_load_failed, sizeof game_load_failed, "%s", file_name);
    return false;
}

static bool load_animation(int index, const char *file_name)
{
    animation[index] = kaf_load_animation_from_bitmap(file_name);
    return animation[index] ? true : load_failed(file_name);
}

/* An animation alternating two pictures every 5 ticks. */
static bool load_two_frame_animation(int index, const char *first, const char *second)
{
    KAF_ANIMATION *a = kaf_create_animation();
    animation[index] = a;
    if (!a)
        return load_failed(first);
    const char *name[2] = {first, second};
    for (int i = 0; i < 2; i++) {
        if (!kaf_load_resource((void **)&a->bitmaps->bitmap[i], KAF_RESOURCE_TYPE_BITMAP, name[i], 0,
                               0, 0))
            return load_failed(name[i]);
    }
    a->bitmaps->count = 2;
    for (int i = 0; i < 2; i++) {
        if (!kaf_animation_add_frame(a, i, 0, 0, 0, -1, -1, 0, 5, 0))
            return load_failed(name[i]);
    }
    return true;
}

bool game_load_data(void)
{
    static const char *simple[5] = {
        "data/graphics/player.png",      "data/graphics/demon.png",
        "data/graphics/archdemon.png",   "data/graphics/player_shot.png",
        "data/graphics/enemy_shot.png",
    };
    game_load_failed[0] = 0;
    for (int i = 0; i < 5; i++) {
        if (!load_animation(i, simple[i]))
            return false;
    }
    if (!load_two_frame_animation(5, "data/graphics/spirit0.png", "data/graphics/spirit1.png"))
        return false;
    if (!load_two_frame_animation(12, "data/graphics/dark_orb0.png", "data/graphics/dark_orb1.png"))
        return false;
    if (!load_animation(8, "data/graphics/crosshair.png") ||
        !load_animation(10, "data/graphics/player_shot_particle.png") ||
        !load_animation(13, "data/graphics/dark_orb_shield.png") ||
        !load_animation(14, "data/graphics/radar.png") ||
        !load_animation(15, "data/graphics/radar_dot.png") ||
        !load_animation(6, "data/graphics/spirit_glow.png"))
        return false;

    atlas[0] = kaf_create_atlas(512, 512);
    if (!atlas[0])
        return load_failed("(the 512 by 512 sprite atlas)");
    static const int on_atlas[13] = {0, 1, 2, 3, 4, 5, 6, 8, 10, 12, 13, 14, 15};
    for (int i = 0; i < 13; i++)
        kaf_add_animation_to_atlas(atlas[0], animation[on_atlas[i]], KAF_ATLAS_CLEAR_BORDER);

    static const char *bg[2] = {"data/graphics/bg00.png", "data/graphics/bg01.png"};
    if (!kaf_load_resource((void **)&bitmap[GAME_WARNING_BITMAP], KAF_RESOURCE_TYPE_BITMAP,
                           "data/graphics/warning.png", 0, 0, 0))
        return load_failed("data/graphics/warning.png");
    for (int i = 0; i < 2; i++) {
        if (!kaf_load_resource((void **)&bitmap[i], KAF_RESOURCE_TYPE_BITMAP, bg[i], 0, 0, 0))
            return load_failed(bg[i]);
    }

    /* Without an audio device there is nothing to play the sounds on: the
     * game runs silent rather than not at all. */
    if (!(kaf_flags & KAF_INIT_SOUND))
        return true;
    static const struct {
        int index;
        const char *file;
    } sounds[14] = {
        {1, "data/sounds/game_over.ogg"},      {0, "data/sounds/level_up.ogg"},
        {3, "data/sounds/max_multiplier.ogg"}, {2, "data/sounds/high_score.ogg"},
        {4, "data/sounds/twin_shot.ogg"},      {5, "data/sounds/triple_shot.ogg"},
        {6, "data/sounds/powerup.ogg"},        {7, "data/sounds/shoot.ogg"},
        {9, "data/sounds/hit.ogg"},            {8, "data/sounds/die.ogg"},
        {10, "data/sounds/multiplier.ogg"},    {11, "data/sounds/enemy_shoot.ogg"},
        {12, "data/sounds/orb_die.ogg"},       {13, "data/sounds/rejected.ogg"},
    };
    /* A sound that cannot be loaded is left out: the game plays on
     * without it (game_play_sample skips empty slots). */
    for (int i = 0; i < 14; i++) {
        sample[sounds[i].index] = al_load_sample(sounds[i].file);
        if (!sample[sounds[i].index]) {
            fprintf(stderr, "the-nargol: cannot load %s; the game plays without it\n",
                    sounds[i].file);
            continue;
        }
        game_measure_sample(sounds[i].index);
    }
    return true;
}

void game_free_data(void)
{
    static const int owned[13] = {0, 1, 2, 3, 4, 5, 6, 12, 8, 10, 13, 14, 15};
    for (int i = 0; i < 13; i++) {
        kaf_destroy_animation(animation[owned[i]]);
        animation[owned[i]] = nullptr;
    }
    kaf_destroy_atlas(atlas[0]);
    atlas[0] = nullptr;
    for (int i = 0; i < NARGOL_BITMAPS; i++) {
        if (bitmap[i]) {
            if (!kaf_destroy_resource(bitmap[i]))
                al_destroy_bitmap(bitmap[i]);
            bitmap[i] = nullptr;
        }
    }
    for (int i = 0; i < 14; i++) {
        if (sample[i])
            al_destroy_sample(sample[i]);
        sample[i] = nullptr;
        sound_ticks[i] = 0;
    }
}

void game_load_next_level_bitmap(int old_level)
{
    int old_entry = old_level % 11;
    if (bitmap[old_entry]) {
        if (!kaf_destroy_resource(bitmap[old_entry]))
            al_destroy_bitmap(bitmap[old_entry]);
        bitmap[old_entry] = nullptr;
    }
    int next = (old_level + 2) % 11;
    char name[64];
    snprintf(name, sizeof name, "data/graphics/bg%02d.png", next);
    if (kaf_timer)
        al_stop_timer(kaf_timer);
    kaf_load_resource((void **)&bitmap[next], KAF_RESOURCE_TYPE_BITMAP, name, 0, 0, 0);
    if (kaf_timer)
        al_start_timer(kaf_timer);
}

/* ---- start and end ---------------------------------------------------- */

int game_init(int mode)
{
    /* A new game draws on from where the last one left the generators, so
     * games in a row differ; a recording brings its own seeds. */
    SIM_START start = {};
    start.mode = mode;
    start.controller_type = controller_type;
    start.rand_seed = game_rand_state();
    start.rng_seed = gameplay_rng.seed;
    replay_game_start(&start);
    if (start.mode < GAME_MODE_STORY || start.mode > GAME_MODE_ETERNAL)
        start.mode = GAME_MODE_STORY;
    game_mode = start.mode;

    if (kaf_timer)
        al_stop_timer(kaf_timer);
    bool loaded = game_load_data();
    if (kaf_timer)
        al_start_timer(kaf_timer);
    if (!loaded) {
        /* The notice says it on screen and on standard error. */
        title_missing_data_notice(game_load_failed);
        replay_stop();
        if (kaf_timer)
            al_stop_timer(kaf_timer);
        game_free_data();
        title_load_data();
        select_menu(MENU_MAIN);
        shell_state = STATE_TITLE;
        kaf_play_music("data/music/title.xm");
        if (kaf_timer)
            al_start_timer(kaf_timer);
        return 0;
    }

    sim_reset(&start);
    /* The effects follow the game's seed, so a recording played back
     * looks the same as when it was played. */
    kaf_srand(&particle_rng, start.rand_seed ^ 0x9e3779b9u);
    for (int i = 0; i < PARTICLES; i++)
        particle[i].active = false;
    shell_state = STATE_GAME;
    shell_state_ticks = 0;
    got_high_score = false;
    game_pause_choice = 0;
    banner_time = 0;
    hurt_time = 0;
    shake_time = 0;
    game_sound_reset();
    kaf_play_music("data/music/game.xm");
    return 1;
}

/* Frees the game's pictures and sounds and brings back the title's, with
 * its music; the timer does not run meanwhile. */
static void game_unload(void)
{
    if (kaf_timer)
        al_stop_timer(kaf_timer);
    game_free_data();
    title_load_data();
    kaf_play_music("data/music/title.xm");
    if (kaf_timer)
        al_start_timer(kaf_timer);
}

/* The level the results show: the Story's levels end at 10. */
static int game_level_reached(void)
{
    int level = sim.current_level + 1;
    return game_mode != GAME_MODE_ETERNAL && level > 10 ? 10 : level;
}

void game_exit(void)
{
    replay_stop();
    if (watch_kind != WATCH_NONE) {
        /* Somebody else's game: no generator, high score or upload of the
         * player's is touched. The demonstration simply ends; a run
         * watched from a board shows its results first. */
        game_unload();
        fprintf(stderr, "the-nargol: the watched run ended with a score of %d\n", sim.score);
        if (watch_kind == WATCH_ATTRACT) {
            game_watch_return();
            return;
        }
        results_open(game_mode, sim.score, game_level_reached(), sim.best_multiplier, false,
                     sim.end == SIM_END_ENDING);
        return;
    }
    /* The generators go on from where the game left them. */
    game_srand(sim.rand_seed);
    gameplay_rng.seed = sim.rng_seed;

    if (game_mode >= 0 && game_mode < NARGOL_GAME_MODES && kaf_config) {
        char text[32];
        snprintf(text, sizeof text, "%d", high_score[game_mode]);
        al_set_config_value(kaf_config, "Save Data", high_score_key[game_mode], text);
        /* A new high score survives a crash or a killed process. */
        kaf_save_config();
    }

    if (kaf_timer)
        al_stop_timer(kaf_timer);
    game_free_data();
    title_load_data();

    /* The score travels while the player reads the results; the board
     * follows them. A game played back from a recording is nobody's new
     * score. */
    if (upload_scores && sim.score > 0 && !replay_played_back())
        leaderboard_submit_score(game_mode, sim.score);
    results_open(game_mode, sim.score, game_level_reached(), sim.best_multiplier, got_high_score,
                 sim.end == SIM_END_ENDING);
    kaf_play_music("data/music/title.xm");
    if (kaf_timer)
        al_start_timer(kaf_timer);
}

/* ---- one tick --------------------------------------------------------- */

/* The ending flight is over: the game ends and the ending cut-scene
 * plays. */
static void game_to_ending(void)
{
    bool watched = watch_kind != WATCH_NONE;
    game_exit();
    if (watched)
        return; /* a watched run's ending is its results, without the cut-scene */
    cinema_press_held = true;
    CINEMA *ending = load_cinema("data/cinema/ending.cin");
    if (ending) {
        destroy_cinema(ending_cinema);
        ending_cinema = ending;
        ending_cinema->position = 0;
        ending_cinema->tick = 0;
        shell_state = STATE_ENDING_CINEMA;
    }
}

static void game_text_event(const SIM_EVENT *e)
{
    char text[TEXT_PARTICLE_SIZE];
    if (e->index == SIM_TEXT_MAX)
        snprintf(text, sizeof text, "Max");
    else if (e->index == SIM_TEXT_MULTIPLIER)
        snprintf(text, sizeof text, "x%d", e->number);
    else
        snprintf(text, sizeof text, "%d", e->number);
    generate_text_particle(text, e->x, e->y, e->value);
}

static void game_banner_event(const SIM_EVENT *e)
{
    char number[BANNER_TEXT_SIZE];
    switch (e->index) {
    case SIM_BANNER_ORB:
        game_show_banner("Dark Power Orb", nullptr, e->value);
        break;
    case SIM_BANNER_ORB_DESTROYED:
        snprintf(number, sizeof number, "%d", e->number);
        game_show_banner(number, "Dark Power Orb destroyed", e->value);
        break;
    default: {
        snprintf(number, sizeof number, "Level %d", e->number);
        const char *shot = e->index == SIM_BANNER_LEVEL_TWIN     ? "Twin Shot!"
                           : e->index == SIM_BANNER_LEVEL_TRIPLE ? "Triple Shot!"
                                                                 : nullptr;
        game_show_banner(number, shot, e->value);
        break;
    }
    }
}

void game_take_events(void)
{
    int end = SIM_END_NONE;
    for (int i = 0; i < sim_outbox.count; i++) {
        const SIM_EVENT *e = &sim_outbox.event[i];
        switch (e->type) {
        case SIM_EVENT_SOUND: {
            float pan = e->value ? kaf_get_sound_position(e->x2, e->y2, e->x, e->y) : GAME_PAN_CENTRE;
            game_play_sample(e->index, e->a, pan);
            break;
        }
        case SIM_EVENT_BOSS_MUSIC:
            kaf_play_music("data/music/boss.xm");
            break;
        case SIM_EVENT_LEVEL_CHANGED:
            game_load_next_level_bitmap(e->index);
            break;
        case SIM_EVENT_PARTICLE:
            generate_particle(e->index, e->x, e->y, e->a, e->b, e->value);
            break;
        case SIM_EVENT_BURST:
            generate_death_particles(e->index, e->x, e->y);
            break;
        case SIM_EVENT_MUZZLE:
            generate_muzzle_particles(e->index, e->x, e->y, e->a, e->b);
            break;
        case SIM_EVENT_SPARKLE:
            generate_sparkle_particles(e->index, e->x, e->y);
            break;
        case SIM_EVENT_TEXT:
            game_text_event(e);
            break;
        case SIM_EVENT_BANNER:
            game_banner_event(e);
            break;
        case SIM_EVENT_SHAKE:
            game_start_shake(e->a, e->value);
            break;
        case SIM_EVENT_HURT:
            hurt_time = e->value;
            break;
        case SIM_EVENT_GAME_OVER:
        case SIM_EVENT_QUIT:
        case SIM_EVENT_ENDING:
            end = e->type;
            break;
        default:
            break;
        }
    }
    sim_outbox.count = 0;
    if (end == SIM_EVENT_ENDING)
        game_to_ending();
    else if (end != SIM_END_NONE)
        game_exit();
}

/* Starts the armed playback as a watched game of `kind`. */
static bool game_watch_armed(int kind, const char *name, char *error, size_t error_size)
{
    int from_mode = game_mode;
    int from_menu = current_menu;
    watch_kind = kind;
    snprintf(watch_name, sizeof watch_name, "%s", name ? name : "");
    /* The recording brings its own mode, control type and seeds. */
    if (!game_init(GAME_MODE_STORY)) {
        watch_kind = WATCH_NONE;
        snprintf(error, error_size, "the game's data could not be loaded");
        return false;
    }
    watch_board_mode = from_mode;
    watch_title_menu = from_menu;
    /* What is held now (the press that chose Watch) is no new press. */
    title_input_reset();
    return true;
}

bool game_watch(int kind, const uint8_t *data, size_t size, const char *name, char *error,
                size_t error_size)
{
    if (kind != WATCH_BOARD && kind != WATCH_ATTRACT)
        return false;
    if (!replay_play_bytes(data, size, error, error_size))
        return false;
    return game_watch_armed(kind, name, error, error_size);
}

bool game_watch_file(int kind, const char *file_name, char *error, size_t error_size)
{
    if (kind != WATCH_BOARD && kind != WATCH_ATTRACT)
        return false;
    if (!replay_play_from(file_name, error, error_size))
        return false;
    return game_watch_armed(kind, nullptr, error, error_size);
}

void game_watch_return(void)
{
    int kind = watch_kind;
    watch_kind = WATCH_NONE;
    watch_name[0] = '\0';
    kaf_clear_keys();
    if (kind == WATCH_BOARD && menu_open_leaderboard(watch_board_mode, -1))
        return;
    select_menu(kind == WATCH_ATTRACT ? watch_title_menu : MENU_MAIN);
    shell_state = STATE_TITLE;
    title_menu_input_hold();
}

void game_leave_watch(void)
{
    replay_stop();
    game_unload();
    game_watch_return();
}

void game_logic(void)
{
    if (watch_kind != WATCH_NONE) {
        /* Escape (for the demonstration any press) ends watching, and so
         * does the end of the recording: nobody takes over a watched game. */
        bool leave = !replay_playing();
        if (kaf_key[ALLEGRO_KEY_ESCAPE] || kaf_key[ALLEGRO_KEY_BACK]) {
            kaf_key[ALLEGRO_KEY_ESCAPE] = false;
            kaf_key[ALLEGRO_KEY_BACK] = false;
            leave = true;
        }
        if (title_input_new_press() && watch_kind == WATCH_ATTRACT)
            leave = true;
        if (leave) {
            game_leave_watch();
            return;
        }
    }
    /* The pause menu is the game's; what it chooses is input like a key. */
    if (sim.game_state == GAME_STATE_PAUSED && replay_mode != REPLAY_PLAYING && menu[MENU_PAUSE])
        title_process_menu(menu[MENU_PAUSE]);
    replay_read_input();
    bool was_paused = sim.game_state == GAME_STATE_PAUSED;
    sim_step(&game_input);
    replay_end_tick();
    if (game_input.escape && (was_paused || sim.game_state == GAME_STATE_PAUSED)) {
        kaf_key[ALLEGRO_KEY_ESCAPE] = false;
        kaf_key[ALLEGRO_KEY_BACK] = false;
    }
    if (sim_outbox.count > 0 && sim_outbox.event[0].type == SIM_EVENT_PAUSED) {
        if (menu[MENU_PAUSE]) {
            menu[MENU_PAUSE]->hover_element = -1;
            kaf_select_next_gui_element(menu[MENU_PAUSE]);
        }
        return;
    }

    sound_clock++;
    game_take_events();
    if (game_mode >= 0 && game_mode < NARGOL_GAME_MODES && sim.score > high_score[game_mode] &&
        watch_kind == WATCH_NONE) {
        high_score[game_mode] = sim.score;
        if (!got_high_score) {
            game_play_sample(2, 1.0f, GAME_PAN_CENTRE);
            got_high_score = true;
        }
    }
    if (sim.game_state != GAME_STATE_PAUSED)
        game_effects_logic();
    particle_logic();
    text_particle_logic();
}
