/*
 * music.h -- one streamed music track at a time, loaded on its own thread.
 *
 * kaf_play_music hands the file name to a loader thread, which stops the
 * old track, opens the new one as a stream, applies the track's settings
 * file (the track's name with the extension ".ini": section "loop" keys
 * "disabled", "start", "end"; section "settings" key "gain") and attaches
 * it to the default mixer. Loop points less than 0.05 s apart are refused
 * with one line on stderr: the track plays once. Everything here returns at once unless
 * KAF_INIT_SOUND is set in kaf_flags.
 *
 * Locking: kaf_music_mutex guards kaf_stream and the other track globals;
 * the loader holds it for its whole work. kaf_music_state_mutex guards
 * kaf_music_state only and is taken while kaf_music_mutex is held (or
 * while no loader can run), never the other way round.
 */
#pragma once

#define KAF_MUSIC_FILENAME_SIZE 4096 /* kaf_music_thread_fn; longer names are refused */

/* kaf_music_state values. */
enum {
    KAF_MUSIC_STOPPED = 0,
    KAF_MUSIC_PLAYING = 2,
    KAF_MUSIC_PAUSED = 3,
    KAF_MUSIC_LOADING = 4, /* a loader thread has been asked for a track */
};

extern ALLEGRO_AUDIO_STREAM *kaf_stream;        /* the track playing or paused, or null; under kaf_music_mutex */
extern ALLEGRO_THREAD *kaf_music_thread;        /* loader of the last request, or null; main thread only */
extern ALLEGRO_MUTEX *kaf_music_mutex;          /* made on the first request; never destroyed */
extern ALLEGRO_MUTEX *kaf_music_state_mutex;    /* made on the first state change; never destroyed */
extern int kaf_music_state;                     /* KAF_MUSIC_*; under kaf_music_state_mutex */
extern char kaf_music_thread_fn[KAF_MUSIC_FILENAME_SIZE]; /* file name handed to the loader */
extern const ALLEGRO_FILE_INTERFACE *kaf_music_thread_file_interface; /* file access of the requesting
                                                   thread; the loader selects it for itself */
extern float kaf_music_gain;                    /* gain of the current track from its settings, 0 to 10 */
extern float kaf_music_volume;                  /* music volume; set from kaf_new_music_volume at each track start */
extern float kaf_new_music_volume;              /* volume the next track starts with (1.0) */
extern bool kaf_music_looping_disabled;         /* true: every track plays once */

/* Starts loading `filename` on the loader thread and returns at once; a
 * loader still running from an earlier request is waited for first. False
 * without sound, for a null name or one that does not fit
 * KAF_MUSIC_FILENAME_SIZE (nothing changes then), or when the mutex or the
 * thread cannot be made (the old track is stopped then). A file that
 * cannot be opened ends in the stopped state with nothing playing. */
bool kaf_play_music(const char *filename);
/* Waits for a loader that is still running, then stops and frees the
 * current track; the state becomes stopped. Leaves no stream behind, so the
 * process can exit. */
void kaf_stop_music(void);
/* Stop and restart the current track in place (drawing halted / resumed).
 * Nothing happens without a track. They wait while a track is being opened. */
void kaf_pause_music(void);
void kaf_resume_music(void);
/* True while a track exists (playing or paused). */
bool kaf_music_stream_exists(void);
/* The state (KAF_MUSIC_*) under its mutex; 0 before the first change. */
int kaf_get_music_state(void);
