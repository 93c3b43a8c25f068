/*
 * game_render.cpp -- one frame of a game: the level background with its
 * cross-fade to the next level's picture, the warning marks of enemies
 * about to enter, every entity with its shadow, the crosshair, the radar
 * (all of it shaken after a hit), the score display with the mode's name,
 * the boss's name and health bar, the banners and the "Get ready", the
 * touch sticks, the red flash of a lost life, the ending's flash and fade,
 * and the pause overlay; the player, enemies with the warning marks of
 * those about to enter, both kinds of shot and the spirits with their
 * halo.
 * Called with bitmap drawing held; every filled rectangle releases the hold
 * around itself.
 *
 * On a software rasteriser the frame's time is the pixels it fills. The
 * background is the one layer that covers the whole screen: it is copied
 * without blending (the pictures are opaque), and the level's cross-fade,
 * which runs over the whole level, is mixed into a picture of its own only
 * when the mix has moved on by a step the screen can show (1/255), so a
 * frame draws one full-screen layer rather than two. On an unscaled view
 * that picture is made without filtering, which is a third cheaper to copy
 * and the same pixels.
 */
#include "game/nargol.h"

#include <allegro5/allegro_primitives.h>
#include <cmath>
#include <cstdio>

/* A filled rectangle drawn outside the held sprite batch. */
static void game_render_rectangle(float x1, float y1, float x2, float y2, ALLEGRO_COLOR colour)
{
    al_hold_bitmap_drawing(false);
    al_draw_filled_rectangle(x1, y1, x2, y2, colour);
    al_hold_bitmap_drawing(true);
}

/* The mixed background: the two pictures and the step it was mixed at. */
static ALLEGRO_BITMAP *game_bg_mix = nullptr;
static ALLEGRO_BITMAP *game_bg_mix_base = nullptr;
static ALLEGRO_BITMAP *game_bg_mix_next = nullptr;
static int game_bg_mix_step = -1;

void game_render_free_cache(void)
{
    if (game_bg_mix)
        al_destroy_bitmap(game_bg_mix);
    game_bg_mix = nullptr;
    game_bg_mix_base = nullptr;
    game_bg_mix_next = nullptr;
    game_bg_mix_step = -1;
}

/* `base` with `next` (when there is one) over it at step/255, mixed again
 * only when one of them or the step changed. Filtered like the pictures,
 * or not at all for a view where it changes no pixel. Null when there is
 * nothing to draw into. */
static ALLEGRO_BITMAP *game_render_mix(ALLEGRO_BITMAP *base, ALLEGRO_BITMAP *next, int step,
                                       bool filtered)
{
    int w = al_get_bitmap_width(base), h = al_get_bitmap_height(base);
    const int linear = ALLEGRO_MIN_LINEAR | ALLEGRO_MAG_LINEAR;
    /* The pictures' own filtering, so a scaled view looks the same. */
    int keep = filtered ? (al_get_bitmap_flags(base) & linear) : 0;
    /* A display made anew leaves the old texture as a memory bitmap, which
     * would be drawn in software on every frame: that one is made again. */
    if (game_bg_mix && (al_get_bitmap_width(game_bg_mix) != w || al_get_bitmap_height(game_bg_mix) != h ||
                        (al_get_bitmap_flags(game_bg_mix) & ALLEGRO_MEMORY_BITMAP) ||
                        (al_get_bitmap_flags(game_bg_mix) & linear) != keep))
        game_render_free_cache();
    if (!game_bg_mix) {
        ALLEGRO_STATE flags;
        al_store_state(&flags, ALLEGRO_STATE_NEW_BITMAP_PARAMETERS);
        al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP | ALLEGRO_NO_PRESERVE_TEXTURE | keep);
        game_bg_mix = al_create_bitmap(w, h);
        al_restore_state(&flags);
        if (!game_bg_mix)
            return nullptr;
    }
    if (game_bg_mix_base == base && game_bg_mix_next == next && game_bg_mix_step == step)
        return game_bg_mix;
    ALLEGRO_STATE target;
    al_store_state(&target, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_TRANSFORM);
    al_set_target_bitmap(game_bg_mix);
    ALLEGRO_TRANSFORM identity;
    al_identity_transform(&identity);
    al_use_transform(&identity);
    kaf_draw_opaque_bitmap(base, 0, 0);
    float a = step / 255.0f;
    if (next && step > 0)
        al_draw_tinted_bitmap(next, al_map_rgba_f(a, a, a, a), 0, 0, 0);
    al_restore_state(&target);
    game_bg_mix_base = base;
    game_bg_mix_next = next;
    game_bg_mix_step = step;
    return game_bg_mix;
}

/* The level's picture with the next one fading in over the level. */
static void game_render_fade(ALLEGRO_BITMAP *base, ALLEGRO_BITMAP *next, float a)
{
    int step = next ? (int)lroundf(a * 255.0f) : 0;
    /* Where one unit is one pixel and the picture lies on whole pixels,
     * filtering changes nothing but costs a software rasteriser a third of
     * the copy: the level's own picture, too, is then drawn through the
     * mixed one, made without filtering (once a step, every 7 ticks). */
    bool exact = kaf_transform_is_pixel_exact(al_get_current_transform());
    ALLEGRO_BITMAP *mixed = base && (step > 0 || exact) ? game_render_mix(base, next, step, !exact) : nullptr;
    if (mixed) {
        kaf_draw_opaque_bitmap(mixed, 0, 0);
        return;
    }
    if (base)
        kaf_draw_opaque_bitmap(base, 0, 0);
    if (next && step > 0)
        al_draw_tinted_bitmap(next, al_map_rgba_f(a, a, a, a), 0, 0, 0);
}

void game_render_bg(void)
{
    float a = (sim.state_ticks % LEVEL_TICKS) / (float)LEVEL_TICKS;
    ALLEGRO_BITMAP *base = nullptr, *next = nullptr;
    if (game_mode == GAME_MODE_ETERNAL) {
        base = bitmap[sim.current_level % 11];
        next = bitmap[(sim.current_level + 1) % 11];
    } else {
        if (sim.current_level >= 0 && sim.current_level < 11)
            base = bitmap[sim.current_level];
        if (sim.current_level >= 0 && sim.current_level <= 9)
            next = bitmap[sim.current_level + 1];
    }
    bool held = al_is_bitmap_drawing_held();
    al_hold_bitmap_drawing(false);
    game_render_fade(base, next, a);
    al_hold_bitmap_drawing(held);
}

void game_render_radar(void)
{
    if (!sim.player.active)
        return;
    float px = sim.player.x;
    float py = sim.player.y;
    ALLEGRO_COLOR faint = al_map_rgba_f(0.25f, 0.25f, 0.25f, 0.25f);
    if (animation[14] && animation[14]->bitmaps->count > 0 && animation[14]->bitmaps->bitmap[0]) {
        ALLEGRO_BITMAP *ring = animation[14]->bitmaps->bitmap[0];
        int w = al_get_bitmap_width(ring);
        int h = al_get_bitmap_height(ring);
        kaf_draw_animation(animation[14], faint, 0, px + 16 - w / 2, py + 16 - h / 2, 0, 0);
    }
    if (!animation[15])
        return;
    for (int i = 0; i < ENEMIES; i++) {
        if (!sim.enemy[i].active)
            continue;
        float a = atan2f(sim.enemy[i].y - py, sim.enemy[i].x - px);
        kaf_draw_animation(animation[15], faint, 0, cosf(a) * 40 + px - 2 + 16,
                           sinf(a) * 40 + py - 2 + 16, 0, 0);
    }
    ALLEGRO_COLOR yellow = al_map_rgba_f(0.75f, 0.75f, 0, 0.75f);
    kaf_draw_animation(animation[15], yellow, 0, cosf(sim.fire_angle) * 37 + px - 2 + 16,
                       sinf(sim.fire_angle) * 37 + py - 2 + 16, 0, 0);
    kaf_draw_animation(animation[15], yellow, 0, cosf(sim.player.angle) * 25 + px - 2 + 16,
                       sinf(sim.player.angle) * 25 + py - 2 + 16, 0, 0);
}

void game_render_touch_helpers(void)
{
    if (!animation[14] || !animation[15] || animation[14]->bitmaps->count < 1 ||
        !animation[14]->bitmaps->bitmap[0])
        return;
    float s = TOUCH_SIZE * 2.0f / al_get_bitmap_width(animation[14]->bitmaps->bitmap[0]);
    al_hold_bitmap_drawing(false);
    if (kaf_display)
        al_set_clipping_rectangle(0, 0, al_get_display_width(kaf_display),
                                  al_get_display_height(kaf_display));
    al_hold_bitmap_drawing(true);
    ALLEGRO_COLOR green = al_map_rgba_f(0, 0.25f, 0, 0.25f);
    for (int i = 0; i < TOUCH_STICKS; i++) {
        TOUCH_STICK *t = &sim.touch_stick[i];
        if (!t->active)
            continue;
        kaf_draw_scaled_animation(animation[14], green, 0, t->start_x - TOUCH_SIZE,
                                  t->start_y - TOUCH_SIZE, 0, s, 0);
        kaf_draw_animation(animation[15], green, 0, t->cur_x - 2, t->cur_y - 2, 0, 0);
    }
    al_hold_bitmap_drawing(false);
    kaf_set_clipping_rectangle(0, 0, 0, 0);
    al_hold_bitmap_drawing(true);
}

/* One HUD text: its shadow, then the text. */
static void game_render_hud_text(float sx, float sy, float shadow_alpha, float x, float y, int align,
                                 const char *format, int value)
{
    al_draw_textf(font[1], al_map_rgba_f(0, 0, 0, shadow_alpha), sx, sy, align, format, value);
    al_draw_textf(font[1], al_map_rgba_f(1, 1, 1, 1), x, y, align, format, value);
}

static void game_render_hud(void)
{
    if (!font[1])
        return;
    float T = 0, L = 0, R = 640;
    if (kaf_default_view) {
        T = kaf_default_view->top;
        L = kaf_default_view->left;
        R = kaf_default_view->right;
    }
    float H = al_get_font_line_height(font[1]);
    int shown_level = sim.current_level + 1;
    if (game_mode != GAME_MODE_ETERNAL && sim.current_level >= 10)
        shown_level = 10;
    int best = game_mode >= 0 && game_mode < NARGOL_GAME_MODES ? high_score[game_mode] : 0;
    game_render_hud_text(L + 6, T + 6, 0.8f, L + 4, T + 4, ALLEGRO_ALIGN_LEFT, "Score: %06d", sim.score);
    game_render_hud_text(L + 6, T + 4 + H + 2, 0.8f, L + 4, T + 4 + H, ALLEGRO_ALIGN_LEFT,
                         "Multiplier: %d", sim.multiplier);
    game_render_hud_text(R - 2, T + 6, 0.8f, R - 4, T + 4, ALLEGRO_ALIGN_RIGHT, "Level: %2d",
                         shown_level);
    game_render_hud_text(R - 2, T + 4 + H + 2, 0.8f, R - 4, T + 4 + H, ALLEGRO_ALIGN_RIGHT,
                         "Lives: %2d", sim.lives);
    game_render_hud_text(322, T + 6, 0.5f, 320, T + 4, ALLEGRO_ALIGN_CENTRE, "High Score: %06d", best);
    if (game_mode >= 0 && game_mode < NARGOL_GAME_MODES && game_mode_text[game_mode]) {
        al_draw_text(font[1], al_map_rgba_f(0, 0, 0, 0.5f), 322, T + 4 + H + 2, ALLEGRO_ALIGN_CENTRE,
                     game_mode_text[game_mode]);
        al_draw_text(font[1], al_map_rgba_f(0.8f, 0.8f, 0.8f, 0.8f), 320, T + 4 + H,
                     ALLEGRO_ALIGN_CENTRE, game_mode_text[game_mode]);
    }
}

/* Along the bottom of a watched game: whose run it is and how to leave. */
static void game_render_watch_line(void)
{
    ALLEGRO_FONT *small = font[2] ? font[2] : font[1];
    if (watch_kind == WATCH_NONE || !small)
        return;
    float B = kaf_default_view ? kaf_default_view->bottom : 480;
    char text[WATCH_NAME_SIZE + 64];
    if (watch_kind == WATCH_ATTRACT && watch_name[0])
        snprintf(text, sizeof text, "Demonstration: %s's run. Press any key", watch_name);
    else if (watch_kind == WATCH_ATTRACT)
        snprintf(text, sizeof text, "Demonstration. Press any key");
    else
        snprintf(text, sizeof text, "Watching %s's run. Escape returns to the board",
                 watch_name[0] ? watch_name : "a");
    float y = B - al_get_font_line_height(small) - 4;
    al_draw_text(small, al_map_rgba_f(0, 0, 0, 0.6f), 321, y + 1, ALLEGRO_ALIGN_CENTRE, text);
    al_draw_text(small, al_map_rgba_f(0.85f, 0.85f, 0.85f, 0.85f), 320, y, ALLEGRO_ALIGN_CENTRE,
                 text);
}

/* One line of a banner, centred on x 320 with its shadow, at alpha a. */
static void game_render_banner_line(ALLEGRO_FONT *f, float y, float a, const char *text)
{
    if (!f || !text || !text[0])
        return;
    al_draw_text(f, al_map_rgba_f(0, 0, 0, 0.8f * a), 323, y + 3, ALLEGRO_ALIGN_CENTRE, text);
    al_draw_text(f, al_map_rgba_f(a, a, a, a), 320, y, ALLEGRO_ALIGN_CENTRE, text);
}

/* The level banner and the "Get ready" in the middle of the field, in the
 * large face when it is loaded; each fades out over its last half second. */
static void game_render_banners(void)
{
    ALLEGRO_FONT *big = font[0] ? font[0] : font[1];
    ALLEGRO_FONT *small = font[1] ? font[1] : font[2];
    if (!big)
        return;
    /* Above the player's start; below the orb's rings while it is there. */
    bool orb = sim.enemy[0].type == ENEMY_DARK_ORB && sim.enemy[0].active;
    float y = orb ? 330.0f : 150.0f;
    bool waiting = sim.game_state == GAME_STATE_PLAYING || sim.game_state == GAME_STATE_BOSS;
    if (sim.ready_time > 0 && waiting) {
        game_render_banner_line(big, y, fminf(1.0f, sim.ready_time / 30.0f), "Get ready");
        y += al_get_font_line_height(big) + 8;
    }
    if (banner_time > 0) {
        float a = fminf(1.0f, banner_time / 30.0f);
        game_render_banner_line(big, y, a, banner_text[0]);
        if (small)
            game_render_banner_line(small, y + al_get_font_line_height(big) + 4, a, banner_text[1]);
    }
}

static void game_render_boss(void)
{
    if (sim.enemy[0].type != ENEMY_DARK_ORB || !sim.enemy[0].active)
        return;
    float B = kaf_default_view ? kaf_default_view->bottom : 480;
    if (font[2]) {
        al_draw_text(font[2], al_map_rgba_f(0, 0, 0, 0.8f), 322, B - 40 + 2, ALLEGRO_ALIGN_CENTRE,
                     "Dark Power Orb");
        al_draw_text(font[2], al_map_rgba_f(1, 1, 1, 1), 320, B - 40, ALLEGRO_ALIGN_CENTRE,
                     "Dark Power Orb");
    }
    float h = (float)sim.enemy[0].value;
    game_render_rectangle(322 - h, B - 20 + 2, 322 + h, B - 12 + 2, al_map_rgba_f(0, 0, 0, 0.8f));
    game_render_rectangle(320 - h, B - 20, 320 + h, B - 12, al_map_rgba_f(0, 1, 0, 1));
}

/* Moves everything drawn until game_render_shake_end by the shake. */
static bool game_render_shake_begin(ALLEGRO_TRANSFORM *saved)
{
    float dx, dy;
    game_shake_offset(&dx, &dy);
    if (dx == 0.0f && dy == 0.0f)
        return false;
    al_hold_bitmap_drawing(false);
    al_copy_transform(saved, al_get_current_transform());
    ALLEGRO_TRANSFORM shaken;
    al_identity_transform(&shaken);
    al_translate_transform(&shaken, dx, dy);
    al_compose_transform(&shaken, saved);
    al_use_transform(&shaken);
    al_hold_bitmap_drawing(true);
    return true;
}

static void game_render_shake_end(bool shaken, const ALLEGRO_TRANSFORM *saved)
{
    if (!shaken)
        return;
    al_hold_bitmap_drawing(false);
    al_use_transform(saved);
    al_hold_bitmap_drawing(true);
}

void game_render(void)
{
    ALLEGRO_TRANSFORM saved;
    bool shaken = game_render_shake_begin(&saved);
    game_render_bg();
    player_render_shadow();
    enemy_render_shadow();
    enemy_render_warnings();
    powerup_render();
    particle_render();
    player_render();
    enemy_render();
    projectile_render();
    text_particle_render();
    if (sim.controller_type == CONTROLLER_TYPE_MOUSE && sim.player.active &&
        sim.game_state != GAME_STATE_PAUSED && animation[8])
        kaf_draw_animation(animation[8], kaf_color_white, sim.player.tick, game_input.mouse_x - 8,
                           game_input.mouse_y - 8, 0, 0);
    game_render_radar();
    game_render_shake_end(shaken, &saved);
    game_render_hud();
    game_render_boss();
    game_render_banners();
    game_render_watch_line();
    if (sim.controller_type >= CONTROLLER_TYPE_TOUCH_SMALL)
        game_render_touch_helpers();
    if (hurt_time > 0) {
        float a = 0.45f * hurt_time / HURT_TICKS;
        game_render_rectangle(0, 0, 640, 480, al_map_rgba_f(a, 0, 0, a));
    }
    if (sim.flash_time > 0) {
        float a = sim.flash_time / 30.0f;
        game_render_rectangle(0, 0, 640, 480, al_map_rgba_f(a, a, a, a));
    } else if (sim.fade_time > 0) {
        float a = sim.fade_time / 60.0f;
        game_render_rectangle(0, 0, 640, 480, al_map_rgba_f(a, a, a, a));
    }
    if (sim.game_state == GAME_STATE_PAUSED) {
        game_render_rectangle(0, 0, 640, 480, al_map_rgba_f(0, 0, 0, 0.5f));
        if (menu[MENU_PAUSE])
            kaf_render_gui(menu[MENU_PAUSE]);
        render_mouse();
    }
}

/* ---- the things on the field ---- */

void player_render_shadow(void)
{
    if (!sim.player.active || !animation[0])
        return;
    kaf_draw_rotated_animation(animation[0], al_map_rgba_f(0, 0, 0, 0.5f), sim.player.tick, 16, 16,
                               sim.player.x + 16 + 4, sim.player.y + 16 + 4, 0, sim.player.angle, 0);
}

void player_render(void)
{
    if (!sim.player.active || !animation[0])
        return;
    kaf_draw_rotated_animation(animation[0], kaf_color_white, sim.player.tick, 16, 16, sim.player.x + 16,
                               sim.player.y + 16, sim.player.z, sim.player.angle, 0);
}

/* How far the orb has taken shape, 0 to 1. */
static float enemy_entrance(const ENTITY *orb)
{
    if (orb->type != ENEMY_DARK_ORB || orb->tick >= ORB_ENTRANCE_TICKS)
        return 1.0f;
    return orb->tick > 0 ? (float)orb->tick / ORB_ENTRANCE_TICKS : 0.0f;
}

/* A blinking mark on the edge of the field where each announced enemy
 * will come in, brighter as it comes due. */
void enemy_render_warnings(void)
{
    ALLEGRO_BITMAP *mark = bitmap[GAME_WARNING_BITMAP];
    if (!mark)
        return;
    float w = (float)al_get_bitmap_width(mark), h = (float)al_get_bitmap_height(mark);
    for (const ENEMY_WARNING &warning : sim.enemy_warning) {
        if (!warning.active || (warning.time / 5) % 2 == 1)
            continue;
        float x = fminf(fmaxf(warning.x + 16.0f, w * 0.5f + 2.0f), 640.0f - w * 0.5f - 2.0f);
        float y = fminf(fmaxf(warning.y + 16.0f, h * 0.5f + 2.0f), 480.0f - h * 0.5f - 2.0f);
        float a = 1.0f - 0.5f * warning.time / ENEMY_WARNING_TICKS;
        al_draw_tinted_bitmap(mark, al_map_rgba_f(a, a, a, a), x - w * 0.5f, y - h * 0.5f, 0);
    }
}

void enemy_render_shadow(void)
{
    ALLEGRO_COLOR shadow = al_map_rgba_f(0, 0, 0, 0.5f);
    for (int i = 0; i < ENEMIES; i++) {
        ENTITY *e = &sim.enemy[i];
        if (!e->active)
            continue;
        if (e->type == ENEMY_DEMON || e->type == ENEMY_ARCHDEMON) {
            KAF_ANIMATION *a = animation[e->type == ENEMY_DEMON ? 1 : 2];
            if (a)
                kaf_draw_rotated_animation(a, shadow, e->tick, 16, 16, e->x + 16 + 4, e->y + 16 + 4,
                                           0, e->angle, 0);
        } else if (e->type == ENEMY_DARK_ORB && animation[12]) {
            float a = 0.5f * enemy_entrance(e);
            kaf_draw_animation(animation[12], al_map_rgba_f(0, 0, 0, a), e->tick, e->x + 4, e->y + 4,
                               0, 0);
        }
    }
}

void enemy_render(void)
{
    for (int i = 0; i < ENEMIES; i++) {
        ENTITY *e = &sim.enemy[i];
        if (!e->active)
            continue;
        if (e->type == ENEMY_DEMON || e->type == ENEMY_ARCHDEMON) {
            KAF_ANIMATION *a = animation[e->type == ENEMY_DEMON ? 1 : 2];
            if (a)
                kaf_draw_rotated_animation(a, al_map_rgba_f(1, 1, 1, 1), e->tick, 16, 16, e->x + 16,
                                           e->y + 16, 0, e->angle, 0);
        } else if (e->type == ENEMY_DARK_ORB && animation[12]) {
            float a = enemy_entrance(e);
            kaf_draw_animation(animation[12], al_map_rgba_f(e->counter / 30.0f * a, 0, 0, a), e->tick,
                               e->x, e->y, 0, 0);
        } else if (e->type == ENEMY_ORB_SHIELD && animation[13]) {
            float a = (e->counter > 0 ? 0.5f : 1.0f) * enemy_entrance(&sim.enemy[0]);
            kaf_draw_rotated_animation(animation[13], al_map_rgba_f(a, a, a, a), e->tick, 8, 8,
                                       e->x + 12, e->y + 12, 0, e->angle, 0);
        }
    }
}

void projectile_render(void)
{
    ALLEGRO_COLOR white = al_map_rgba_f(1, 1, 1, 1);
    if (animation[3]) {
        for (int i = 0; i < PLAYER_SHOTS; i++) {
            if (sim.player_shot[i].active)
                kaf_draw_animation(animation[3], white, sim.player_shot[i].tick, sim.player_shot[i].x,
                                   sim.player_shot[i].y, 0, 0);
        }
    }
    if (animation[4]) {
        for (int i = 0; i < ENEMY_SHOTS; i++) {
            if (sim.enemy_shot[i].active)
                kaf_draw_animation(animation[4], white, sim.enemy_shot[i].tick, sim.enemy_shot[i].x,
                                   sim.enemy_shot[i].y, 0, 0);
        }
    }
}

/* A spirit over a pulsing halo (a bright ring edged dark, so that it
 * reads on dark and light backgrounds alike) at full strength; in its
 * last half second it blinks, so the player sees it is about to go. */
void powerup_render(void)
{
    if (!animation[5])
        return;
    for (int i = 0; i < POWERUPS; i++) {
        ENTITY *p = &sim.powerup[i];
        if (!p->active)
            continue;
        if (p->counter < 30 && (p->counter / 4) % 2 == 1)
            continue;
        if (animation[6] && animation[6]->bitmaps->count > 0 && animation[6]->bitmaps->bitmap[0]) {
            ALLEGRO_BITMAP *glow = animation[6]->bitmaps->bitmap[0];
            float half = al_get_bitmap_width(glow) * 0.5f;
            float g = 0.925f + 0.075f * sinf(p->tick * 0.25f);
            kaf_draw_animation(animation[6], al_map_rgba_f(g, g, g, g), 0, p->x + 8.0f - half,
                               p->y + 8.0f - half, 0, 0);
        }
        kaf_draw_animation(animation[5], kaf_color_white, p->tick, p->x, p->y, 0, 0);
    }
}
