/*
 * music.h -- one streamed music track at a time, loaded on its own thread.
 */
#pragma once

void kaf_stop_music(void);
void kaf_pause_music(void);
void kaf_resume_music(void);
/* True while a track exists (playing or paused). */
bool kaf_music_stream_exists(void);
