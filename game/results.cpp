/*
 * results.cpp -- the results screen after every game: its title ("Game
 * Over", or the ending's title after the Story), the final score, the
 * level reached, the best multiplier and "New high score!" when the score
 * beat the stored one. The screen ignores presses for its first half
 * second (a fire key still held from the game must not skip it), then any
 * new key, button, click or touch goes on: to the board of the mode with
 * the player's row marked when scores are uploaded and the score is above
 * 0, else (or when the board cannot be shown) to the main menu. The score
 * itself was handed to the leaderboard client when the game ended, so it
 * travels while the results are read.
 *
 * Main thread only.
 */
#include "game/nargol.h"

#include <cstdio>
#include <cstring>

RESULTS results = {"Game Over", 0, 0, 1, 1, false};

/* The title of the results after the story's ending. */
static const char *const results_ending_title = "The Orb Is Destroyed";

void results_open(int mode, int points, int level, int best, bool new_high_score, bool ending)
{
    snprintf(results.title, sizeof results.title, "%s", ending ? results_ending_title : "Game Over");
    results.mode = mode >= 0 && mode < NARGOL_GAME_MODES ? mode : 0;
    results.score = points > 0 ? points : 0;
    results.level = level > 0 ? level : 1;
    results.best_multiplier = best > 0 ? best : 1;
    results.new_high_score = new_high_score;
    results_show();
}

void results_show(void)
{
    shell_state = STATE_RESULTS;
    shell_state_ticks = 0;
    title_input_reset();
}

/* Leaves the screen for the board or the main menu. */
static void results_leave(void)
{
    if (watch_kind != WATCH_NONE) {
        game_watch_return(); /* back to the board the run was chosen on */
        return;
    }
    if (upload_scores && results.score > 0 && menu_open_leaderboard(results.mode, results.score))
        return;
    select_menu(MENU_MAIN);
    shell_state = STATE_TITLE;
    title_menu_input_hold();
}

void results_logic(void)
{
    shell_state_ticks++;
    title_bg_logic();
    /* Presses during the first half second are taken as old ones: they
     * must be let go and pressed again. */
    bool pressed = title_input_new_press();
    if (shell_state_ticks <= RESULTS_WAIT_TICKS)
        return;
    if (pressed) {
        kaf_key[ALLEGRO_KEY_ESCAPE] = false;
        kaf_key[ALLEGRO_KEY_BACK] = false;
        kaf_clear_keys();
        results_leave();
    }
}

/* One line of text with the title's shadow, centred on x = 320. */
static void results_line(ALLEGRO_FONT *text_font, ALLEGRO_COLOR color, float y, const char *text)
{
    if (!text_font)
        return;
    al_draw_text(text_font, al_map_rgba_f(0.0f, 0.0f, 0.0f, 0.5f), 322.0f, y + 2.0f,
                 ALLEGRO_ALIGN_CENTRE, text);
    al_draw_text(text_font, color, 320.0f, y, ALLEGRO_ALIGN_CENTRE, text);
}

void results_render(void)
{
    title_bg_render(bitmap[0]);
    ALLEGRO_COLOR red = al_map_rgba_f(1.0f, 0.0f, 0.0f, 1.0f);
    ALLEGRO_COLOR white = kaf_color_white;
    ALLEGRO_COLOR yellow = al_map_rgba(255, 255, 0, 255);
    /* A long title steps down to the medium size rather than run off. */
    ALLEGRO_FONT *title_font = font[0];
    if (title_font && font[1] && al_get_text_width(title_font, results.title) > 600)
        title_font = font[1];
    float y = 80.0f;
    results_line(title_font, red, y, results.title);
    float line = font[1] ? (float)al_get_font_line_height(font[1]) : 24.0f;
    y = 190.0f;
    char text[64];
    snprintf(text, sizeof text, "Score: %d", results.score);
    results_line(font[1], white, y, text);
    snprintf(text, sizeof text, "Level: %d", results.level);
    results_line(font[1], white, y + line * 1.5f, text);
    snprintf(text, sizeof text, "Best Multiplier: x%d", results.best_multiplier);
    results_line(font[1], white, y + line * 3.0f, text);
    if (results.new_high_score)
        results_line(font[1], shell_state_ticks % 30 < 20 ? yellow : white, y + line * 4.5f,
                     "New high score!");
    if (shell_state_ticks > RESULTS_WAIT_TICKS)
        results_line(font[2], al_map_rgba_f(0.8f, 0.8f, 0.8f, 1.0f), 430.0f, "Press any key");
    render_mouse();
}
