/*
 * sound.cpp -- the sample queue and the stereo pan.
 *
 * Queued samples play one at a time through one sample instance on the
 * default mixer; kaf_poll_sound_queue, called every tick, starts the next
 * when the last has finished.
 */
#include "kaf/kaf.h"

#include <cmath>
#include <cstring>

float kaf_sound_volume = 1.0f;
ALLEGRO_SAMPLE *kaf_sample_queue[KAF_SAMPLE_QUEUE_SIZE] = {};
int kaf_queued_samples = 0;
ALLEGRO_SAMPLE_INSTANCE *kaf_queue_sample_instance = nullptr;

bool kaf_queue_sample(ALLEGRO_SAMPLE *sample)
{
    if (!(kaf_flags & KAF_INIT_SOUND) || !sample || kaf_queued_samples >= KAF_SAMPLE_QUEUE_SIZE)
        return false;
    kaf_sample_queue[kaf_queued_samples++] = sample;
    return true;
}

/* Starts an instance of the sample; null when the platform refuses. */
static ALLEGRO_SAMPLE_INSTANCE *kaf_start_queued_sample(ALLEGRO_SAMPLE *sample)
{
    ALLEGRO_MIXER *mixer = al_get_default_mixer();
    ALLEGRO_SAMPLE_INSTANCE *instance = mixer ? al_create_sample_instance(sample) : nullptr;
    if (!instance)
        return nullptr;
    al_set_sample_instance_gain(instance, kaf_sound_volume);
    al_set_sample_instance_speed(instance, 1.0f);
    al_set_sample_instance_pan(instance, 0.0f);
    al_set_sample_instance_playmode(instance, ALLEGRO_PLAYMODE_ONCE);
    if (!al_attach_sample_instance_to_mixer(instance, mixer) || !al_play_sample_instance(instance)) {
        al_destroy_sample_instance(instance);
        return nullptr;
    }
    return instance;
}

void kaf_poll_sound_queue(void)
{
    if (!(kaf_flags & KAF_INIT_SOUND))
        return;
    if (kaf_queue_sample_instance) {
        if (al_get_sample_instance_playing(kaf_queue_sample_instance))
            return;
        al_destroy_sample_instance(kaf_queue_sample_instance);
        kaf_queue_sample_instance = nullptr;
    }
    if (kaf_queued_samples <= 0)
        return;
    /* The oldest leaves the queue even if it cannot be played, so one bad
     * entry never blocks the others. */
    kaf_queue_sample_instance = kaf_start_queued_sample(kaf_sample_queue[0]);
    kaf_queued_samples--;
    memmove(&kaf_sample_queue[0], &kaf_sample_queue[1], kaf_queued_samples * sizeof(kaf_sample_queue[0]));
    kaf_sample_queue[kaf_queued_samples] = nullptr;
}

float kaf_get_sound_position(float listener_x, float listener_y, float source_x, float source_y)
{
    float dx = listener_x - source_x;
    float dy = listener_y - source_y;
    /* A sound at the listener's own position has no direction: centre it
     * (the angle formula would put it hard left). */
    if (dx == 0.0f && dy == 0.0f)
        return 0.0f;
    return -cosf(atan2f(dy, dx));
}
