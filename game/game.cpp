/*
 * game.cpp -- one game from start to end: loading and freeing the game's
 * pictures and sounds, the entity arrays, the order in which the gameplay
 * modules run in each game state, the level clock, the "Get ready" at the
 * start and after each lost life, banners, the red flash and the screen
 * shake, pause, the waits after a lost life, the boss phase, the ending
 * flight, how sounds are mixed in a pile-up, and the end of a game (high
 * score saved, score handed to the leaderboard, on to the results screen
 * or the ending cut-scene).
 */
#include "game/nargol.h"

#include <cmath>
#include <cstdio>
#include <cstring>

int game_mode = GAME_MODE_STORY;
int game_state = GAME_STATE_PLAYING;
int resume_state = GAME_STATE_PLAYING;
int die_state = GAME_STATE_PLAYING;
int score = 0;
int lives = 3;
int multiplier = 1;
int multiplier_tick = 0;
int best_multiplier = 1;
int weapon = 0;
int current_level = 0;
LEVEL level;
int death_time = 0;
int fade_time = 0;
int flash_time = 0;
bool got_high_score = false;
int ready_time = 0;
char banner_text[2][BANNER_TEXT_SIZE];
int banner_time = 0;
int hurt_time = 0;
int shake_time = 0;
int shake_length = 1;
float shake_size = 0.0f;
bool screen_shake = true;
GAME_PROC enemy_spawn_logic = enemy_spawn_logic_normal;
int enemy_spawners = 0;
ENEMY_SPAWNER enemy_spawner[ENEMY_SPAWNER_SLOTS];
TOUCH_STICK touch_stick[TOUCH_STICKS];
bool fire = false;
float fire_angle = 0.0f;

ENTITY player;
ENTITY enemy[ENEMIES];
ENTITY player_shot[PLAYER_SHOTS];
ENTITY enemy_shot[ENEMY_SHOTS];
ENTITY powerup[POWERUPS];
ENTITY particle[PARTICLES];

int game_sample_plays[16];
float game_sample_pan[16];
char game_load_failed[256] = "";

/* The level table: spawn rate, maximum speed, archdemon rate, fire rate. */
static const LEVEL level_table[LEVELS] = {
    {30, 2.0f, 0, 0},   {35, 2.1f, 2, 10},  {40, 2.2f, 4, 20},  {45, 2.3f, 6, 20},
    {50, 2.4f, 8, 20},  {55, 2.5f, 10, 20}, {60, 2.6f, 12, 25}, {65, 2.7f, 14, 25},
    {70, 2.8f, 16, 25}, {80, 3.0f, 18, 25}, {0, 3.0f, 0, 0},
};

/* The high-score keys of section "Save Data", by mode. */
static const char *high_score_key[NARGOL_GAME_MODES] = {"High Score (S)", "High Score (SE)",
                                                        "High Score (E)"};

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

int game_load_level(LEVEL *target, int n)
{
    if (target && n >= 0 && n < LEVELS)
        *target = level_table[n];
    return 1;
}

void game_load_next_level_bitmap(void)
{
    int old_entry = current_level % 11;
    if (bitmap[old_entry]) {
        if (!kaf_destroy_resource(bitmap[old_entry]))
            al_destroy_bitmap(bitmap[old_entry]);
        bitmap[old_entry] = nullptr;
    }
    int next = (current_level + 2) % 11;
    char name[64];
    snprintf(name, sizeof name, "data/graphics/bg%02d.png", next);
    if (kaf_timer)
        al_stop_timer(kaf_timer);
    kaf_load_resource((void **)&bitmap[next], KAF_RESOURCE_TYPE_BITMAP, name, 0, 0, 0);
    if (kaf_timer)
        al_start_timer(kaf_timer);
}

/* ---- start and end ---------------------------------------------------- */

static void game_destroy_objects(void)
{
    kaf_destroy_collision_object(player.object);
    player.object = nullptr;
    for (int i = 0; i < ENEMIES; i++) {
        kaf_destroy_collision_object(enemy[i].object);
        enemy[i].object = nullptr;
    }
    for (int i = 0; i < PLAYER_SHOTS; i++) {
        kaf_destroy_collision_object(player_shot[i].object);
        player_shot[i].object = nullptr;
    }
    for (int i = 0; i < ENEMY_SHOTS; i++) {
        kaf_destroy_collision_object(enemy_shot[i].object);
        enemy_shot[i].object = nullptr;
    }
    for (int i = 0; i < POWERUPS; i++) {
        kaf_destroy_collision_object(powerup[i].object);
        powerup[i].object = nullptr;
    }
}

static KAF_COLLISION_OBJECT *game_box(float offset, float size)
{
    return kaf_create_collision_object(offset, offset, size, size, 32, 32, 0);
}

int game_init(int mode)
{
    mode = replay_game_start(mode);
    if (mode < GAME_MODE_STORY || mode > GAME_MODE_ETERNAL)
        mode = GAME_MODE_STORY;
    game_mode = mode;
    if (!enemy_spawn_logic)
        enemy_spawn_logic = mode == GAME_MODE_STORY_EASY ? enemy_spawn_logic_easy
                                                         : enemy_spawn_logic_normal;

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
        state = STATE_TITLE;
        kaf_play_music("data/music/title.xm");
        if (kaf_timer)
            al_start_timer(kaf_timer);
        return 0;
    }

    enemy_spawners = 0;
    for (int i = 0; i <= 21; i++) {
        float x = -32.0f + 32.0f * i;
        enemy_spawner[enemy_spawners++] = {x, -32.0f};
        enemy_spawner[enemy_spawners++] = {x, 480.0f};
    }
    for (int i = 0; i <= 16; i++) {
        float y = -32.0f + 32.0f * i;
        enemy_spawner[enemy_spawners++] = {-32.0f, y};
        enemy_spawner[enemy_spawners++] = {640.0f, y};
    }

    game_destroy_objects();
    player.object = game_box(8, 16);
    for (int i = 0; i < ENEMIES; i++) {
        enemy[i].object = game_box(8, 16);
        enemy[i].active = false;
    }
    for (int i = 0; i < PLAYER_SHOTS; i++) {
        player_shot[i].object = game_box(0, 16);
        player_shot[i].active = false;
    }
    for (int i = 0; i < ENEMY_SHOTS; i++) {
        enemy_shot[i].object = game_box(0, 16);
        enemy_shot[i].active = false;
    }
    for (int i = 0; i < POWERUPS; i++) {
        powerup[i].object = game_box(0, 16);
        powerup[i].active = false;
    }
    for (int i = 0; i < PARTICLES; i++)
        particle[i].active = false;
    for (int i = 0; i < TOUCH_STICKS; i++)
        touch_stick[i].active = false;

    player.x = PLAYER_START_X;
    player.y = PLAYER_START_Y;
    player.z = 0.0f;
    player.speed = PLAYER_SPEED;
    player.active = true;

    state = STATE_GAME;
    score = 0;
    current_level = 0;
    game_load_level(&level, 0);
    multiplier = 1;
    multiplier_tick = 0;
    best_multiplier = 1;
    state_ticks = 0;
    lives = 3;
    weapon = 0;
    got_high_score = false;
    fade_time = 0;
    ready_time = GET_READY_TICKS;
    banner_time = 0;
    hurt_time = 0;
    shake_time = 0;
    enemy_clear_warnings();
    game_sound_reset();
    game_state = GAME_STATE_PLAYING;
    kaf_play_music("data/music/game.xm");
    return 1;
}

void game_exit(void)
{
    replay_stop();
    game_destroy_objects();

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
     * follows them. */
    if (upload_scores && score > 0)
        leaderboard_submit_score(game_mode, score);
    int level_reached = current_level + 1;
    if (game_mode != GAME_MODE_ETERNAL && level_reached > 10)
        level_reached = 10;
    results_open(game_mode, score, level_reached, best_multiplier, got_high_score,
                 game_state == GAME_STATE_ENDING);
    kaf_play_music("data/music/title.xm");
    if (kaf_timer)
        al_start_timer(kaf_timer);
}

/* ---- the level clock -------------------------------------------------- */

/* The banner and the sound of a new level. Story's last level (the
 * boss's) shows no number of its own: the orb's entrance has its banner. */
static void game_level_change(void)
{
    game_load_next_level_bitmap();
    current_level++;
    const char *shot = nullptr;
    if (current_level == 2) {
        weapon++;
        shot = "Twin Shot!";
        game_play_sample(4, 1.0f, GAME_PAN_CENTRE);
    } else if (current_level == 6) {
        weapon++;
        shot = "Triple Shot!";
        game_play_sample(5, 1.0f, GAME_PAN_CENTRE);
    }
    if (weapon > 2)
        weapon = 2;
    if (game_mode != GAME_MODE_ETERNAL && current_level >= 10)
        return;
    char text[BANNER_TEXT_SIZE];
    snprintf(text, sizeof text, "Level %d", current_level + 1);
    game_show_banner(text, shot, BANNER_TICKS);
    game_play_sample(0, 1.0f, GAME_PAN_CENTRE);
}

void game_level_logic(void)
{
    int t = state_ticks;
    if (game_mode == GAME_MODE_ETERNAL) {
        if (t % 300 == 0) {
            level.spawn_rate += 1;
            level.max_speed += 0.015f;
        }
        if (t % 900 == 0) {
            level.archdemon_rate += 1;
            level.fire_rate += 1;
        }
        if (t % LEVEL_TICKS == 0)
            game_level_change();
        return;
    }
    if (t % LEVEL_TICKS == 0 && current_level < 10) {
        game_level_change();
        game_load_level(&level, current_level);
    }
    if (current_level == 10 && count_enemies() <= 0) {
        kaf_play_music("data/music/boss.xm");
        enemy_spawn_dark_orb();
        game_show_banner("Dark Power Orb", nullptr, ORB_ENTRANCE_TICKS);
        game_start_shake(5.0f, ORB_ENTRANCE_TICKS);
        game_state = GAME_STATE_BOSS;
    }
}

/* ---- touch sticks ----------------------------------------------------- */

/* Follows or releases an active stick's touch. */
static void touch_follow(TOUCH_STICK *stick)
{
    int m = stick->touch;
    if (m >= 0 && m < KAF_TOUCHES && game_input.touch_active[m]) {
        stick->cur_x = game_input.touch_x[m];
        stick->cur_y = game_input.touch_y[m];
    } else {
        stick->active = false;
    }
}

/* Claims the first free touch on the stick's half of the screen; its slot or -1. */
static int touch_claim(TOUCH_STICK *stick, int skip, bool left_half)
{
    for (int i = 0; i < KAF_TOUCHES; i++) {
        if (i == skip || !game_input.touch_active[i])
            continue;
        float x = game_input.touch_x[i];
        if ((left_half && x < 320.0f) || (!left_half && x >= 320.0f)) {
            stick->touch = i;
            stick->active = true;
            stick->start_x = stick->cur_x = x;
            stick->start_y = stick->cur_y = game_input.touch_y[i];
            return i;
        }
    }
    return -1;
}

void read_touch_controls(void)
{
    int m;
    TOUCH_STICK *move = &touch_stick[0];
    TOUCH_STICK *shoot = &touch_stick[1];
    if (move->active) {
        m = move->touch;
        touch_follow(move);
    } else {
        int f = shoot->active ? shoot->touch : -1;
        m = touch_claim(move, f, true);
    }
    if (shoot->active)
        touch_follow(shoot);
    else
        touch_claim(shoot, m, false);
}

/* ---- one tick --------------------------------------------------------- */

static void game_ending_logic(void)
{
    player.active = true;
    switch (player.counter) {
    case 0:
        player.x += player.vx;
        player.y += player.vy;
        if (player.x + 16.0f >= 319.0f && player.x + 16.0f <= 321.0f) {
            player.angle = 4.712389f;
            player.vx = 0.0f;
            player.vy = -2.0f;
            player.counter = 1;
        } else if (player.y < -128.0f || player.x < -128.0f || player.x > 768.0f) {
            /* It flew past the middle column and away: end the flight as
             * if it had gone up the middle. */
            game_play_sample(13, 1.0f, GAME_PAN_CENTRE);
            player.counter = 2;
            flash_time = 30;
            fade_time = 0;
        }
        break;
    case 1:
        player.x += player.vx;
        player.y += player.vy;
        if (player.y < -128.0f) {
            game_play_sample(13, 1.0f, GAME_PAN_CENTRE);
            player.counter = 2;
            flash_time = 30;
            fade_time = 0;
        }
        break;
    default:
        player.angle += 0.2f;
        player.y += 8.0f;
        break;
    }
    if (player.y > 480.0f) {
        fade_time++;
        if (fade_time > 59) {
            game_exit();
            click = true;
            CINEMA *ending = load_cinema("data/cinema/ending.cin");
            if (ending) {
                destroy_cinema(ending_cinema);
                ending_cinema = ending;
                ending_cinema->position = 0;
                ending_cinema->tick = 0;
                state = STATE_ENDING_CINEMA;
            }
        }
    }
    flash_time--;
}

static void game_start_ending(void)
{
    player.counter = 0;
    double a = atan2((double)player.y - 240.0, (double)player.x - 320.0) + M_PI;
    player.angle = (float)a;
    player.vx = 2.0f * cosf(player.angle);
    player.vy = 2.0f * sinf(player.angle);
    game_state = GAME_STATE_ENDING;
}

static void game_wait_logic(void)
{
    projectile_logic();
    enemy_logic();
    powerup_logic();
    death_time--;
}

void game_logic(void)
{
    replay_read_input();

    if (game_input.escape && game_state != GAME_STATE_PAUSED) {
        resume_state = game_state;
        game_state = GAME_STATE_PAUSED;
        if (menu[MENU_PAUSE]) {
            menu[MENU_PAUSE]->hover_element = -1;
            kaf_select_next_gui_element(menu[MENU_PAUSE]);
        }
        kaf_key[ALLEGRO_KEY_ESCAPE] = false;
        kaf_key[ALLEGRO_KEY_BACK] = false;
        replay_end_tick();
        return;
    }
    if (controller_type >= CONTROLLER_TYPE_TOUCH_SMALL)
        read_touch_controls();

    sound_clock++;
    switch (game_state) {
    case GAME_STATE_PLAYING: {
        /* During the "Get ready" nothing spawns and the level clock waits. */
        bool ready = ready_time > 0;
        if (ready)
            ready_time--;
        else if (enemy_spawn_logic)
            enemy_spawn_logic();
        player_logic();
        enemy_logic();
        projectile_logic();
        powerup_logic();
        if (!ready) {
            state_ticks++;
            game_level_logic();
        }
        break;
    }
    case GAME_STATE_DYING:
        game_wait_logic();
        if (count_enemies() <= 0 && death_time <= 0) {
            player.x = PLAYER_START_X;
            player.y = PLAYER_START_Y;
            player.speed = PLAYER_SPEED;
            player.active = true;
            multiplier = 1;
            ready_time = GET_READY_TICKS;
            game_state = die_state;
        }
        break;
    case GAME_STATE_GAME_OVER:
        game_wait_logic();
        if (count_enemies() <= 0 && death_time <= 0)
            game_exit();
        break;
    case GAME_STATE_ENDING:
        projectile_logic();
        enemy_logic();
        powerup_logic();
        game_ending_logic();
        break;
    case GAME_STATE_PAUSED:
        if (replay_mode == REPLAY_PLAYING) {
            if (game_input.menu_result == REPLAY_RESUMED)
                game_state = resume_state;
            else if (game_input.menu_result == REPLAY_QUIT)
                game_exit();
        } else if (menu[MENU_PAUSE]) {
            title_process_menu(menu[MENU_PAUSE]);
            if (game_state != GAME_STATE_PAUSED)
                game_input.menu_result = REPLAY_RESUMED;
        }
        if (game_input.escape) {
            kaf_key[ALLEGRO_KEY_ESCAPE] = false;
            kaf_key[ALLEGRO_KEY_BACK] = false;
            game_state = resume_state;
        }
        break;
    case GAME_STATE_BOSS:
        if (ready_time > 0)
            ready_time--;
        player_logic();
        enemy_logic();
        projectile_logic();
        powerup_logic();
        if (!enemy[0].active)
            game_start_ending();
        break;
    }

    if (game_mode >= 0 && game_mode < NARGOL_GAME_MODES && score > high_score[game_mode]) {
        high_score[game_mode] = score;
        if (!got_high_score) {
            game_play_sample(2, 1.0f, GAME_PAN_CENTRE);
            got_high_score = true;
        }
    }
    if (game_state != GAME_STATE_PAUSED)
        game_effects_logic();
    particle_logic();
    text_particle_logic();
    replay_end_tick();
}
