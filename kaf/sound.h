/*
 * sound.h -- the sample queue (samples that play one after another) and
 * the stereo pan of a sound from the positions of listener and source.
 * Main thread only. The queue does nothing unless KAF_INIT_SOUND is set in
 * kaf_flags.
 */
#pragma once

#define KAF_SAMPLE_QUEUE_SIZE 32

extern float kaf_sound_volume;                  /* gain of queued samples (1.0) */
extern ALLEGRO_SAMPLE *kaf_sample_queue[KAF_SAMPLE_QUEUE_SIZE]; /* waiting, oldest first; not owned:
                                                   a sample must outlive its time in the queue */
extern int kaf_queued_samples;                  /* entries of kaf_sample_queue in use, 0 to 32 */
extern ALLEGRO_SAMPLE_INSTANCE *kaf_queue_sample_instance; /* the queued sample playing now, or null */

/* Appends a sample to the queue. False without sound, for null, or when
 * 32 wait already. */
bool kaf_queue_sample(ALLEGRO_SAMPLE *sample);
/* Once per tick: when the queued sample that was playing has finished,
 * frees it and starts the oldest waiting one (gain kaf_sound_volume, pan
 * centre, speed 1, once). */
void kaf_poll_sound_queue(void);
/* Stereo pan of a source heard from the listener: 1 right, -1 left, 0
 * straight above or below (and at the listener's own position). */
float kaf_get_sound_position(float listener_x, float listener_y, float source_x, float source_y);
