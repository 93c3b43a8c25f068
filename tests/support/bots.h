/*
 * bots.h -- simple scripted players for headless games: each sets this
 * tick's input (keys, mouse, stick positions or touches) from what is on
 * the field, before game_logic runs. Used by the recorder of the replay
 * tests and by the trace corpus of the game's rules.
 */
#pragma once

/* Keyboard: fires at the nearest enemy in the nearest of the eight
 * directions while `firing`, standing still; otherwise holds nothing. */
void bot_fire_keys(bool firing);
/* Mouse: aims at the nearest enemy and fires, and steers away from
 * everything close (weighted by nearness) with the movement keys. */
void bot_story_mouse(void);
/* Stick: the same steering and aim as bot_story_mouse, given as the
 * positions of the two sticks of the fixture's controller. */
void bot_story_analog(void);
/* Touch: the same steering and aim as two touches, one on each half of
 * the screen (a dragged move stick and a dragged fire stick). */
void bot_story_touch(void);
