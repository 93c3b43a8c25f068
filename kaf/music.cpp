/*
 * music.cpp -- one music track at a time, streamed from a file and opened
 * on a loader thread so that the 60 Hz loop never waits for a decoder.
 *
 * The main thread only copies the request and starts the loader. The
 * loader, holding kaf_music_mutex for its whole work, frees the old track,
 * opens the new file as a stream, applies the track's settings file and
 * attaches the stream to the default mixer. Every main-thread entry point
 * that looks at the track first waits for a loader that is still running,
 * so a track asked for just before a stop, a pause or the end of the
 * process is never left attached behind the caller's back (a process that
 * exits with a stream attached hangs in the audio shutdown).
 */
#include "kaf/kaf.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

ALLEGRO_AUDIO_STREAM *kaf_stream = nullptr;
ALLEGRO_THREAD *kaf_music_thread = nullptr;
ALLEGRO_MUTEX *kaf_music_mutex = nullptr;
ALLEGRO_MUTEX *kaf_music_state_mutex = nullptr;
int kaf_music_state = KAF_MUSIC_STOPPED;
char kaf_music_thread_fn[KAF_MUSIC_FILENAME_SIZE] = "";
const ALLEGRO_FILE_INTERFACE *kaf_music_thread_file_interface = nullptr;
float kaf_music_gain = 1.0f;
float kaf_music_volume = 1.0f;
float kaf_new_music_volume = 1.0f;
bool kaf_music_looping_disabled = false;

/* Stream buffers: 4 fragments of 4096 samples each. */
#define KAF_MUSIC_BUFFERS 4
#define KAF_MUSIC_BUFFER_SAMPLES 4096
#define KAF_MUSIC_MAX_GAIN 10.0f
/* The shortest loop a track may have: 2,205 samples at 44.1 kHz, about
 * half of one stream fragment. */
#define KAF_MUSIC_MIN_LOOP_SECONDS 0.05

/* One line to the platform's trace log on the "android" channel; shown
 * only when that channel is enabled in the platform's configuration. */
static void kaf_music_trace(const char *format, ...)
{
    char line[KAF_MUSIC_FILENAME_SIZE + 64];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    if (_al_trace_prefix("android", 0, __FILE__, __LINE__, __func__))
        _al_trace_suffix("%s", line);
}

/* Writes the state under its own mutex. Callers hold kaf_music_mutex or
 * run on the main thread while no loader exists, so the state mutex is
 * never waited for while the music mutex is wanted. */
static void kaf_set_music_state(int state)
{
    if (!kaf_music_state_mutex)
        kaf_music_state_mutex = al_create_mutex();
    if (!kaf_music_state_mutex)
        return;
    al_lock_mutex(kaf_music_state_mutex);
    kaf_music_state = state;
    al_unlock_mutex(kaf_music_state_mutex);
}

int kaf_get_music_state(void)
{
    if (!kaf_music_state_mutex)
        return 0;
    al_lock_mutex(kaf_music_state_mutex);
    int state = kaf_music_state;
    al_unlock_mutex(kaf_music_state_mutex);
    return state;
}

/* Main thread: waits for the loader of the last request to end and frees
 * it. Afterwards kaf_stream is what that request left (the new track, or
 * nothing when the file could not be opened). */
static void kaf_music_wait_for_loader(void)
{
    if (kaf_music_thread) {
        al_destroy_thread(kaf_music_thread); /* joins first */
        kaf_music_thread = nullptr;
    }
}

/* Frees the current track. The caller holds kaf_music_mutex. */
static void kaf_music_free_stream(void)
{
    if (kaf_stream) {
        al_destroy_audio_stream(kaf_stream); /* detaches it as well */
        kaf_stream = nullptr;
    }
}

/* A decimal number from a track's settings file. False when the key is
 * missing or its value is not a finite number, which counts as missing. */
static bool kaf_music_setting(const ALLEGRO_CONFIG *config, const char *section, const char *key,
                              double *value)
{
    const char *text = config ? al_get_config_value(config, section, key) : nullptr;
    if (!text)
        return false;
    const char *end = nullptr;
    double parsed = kaf_parse_double(text, &end);
    if (end == text || !std::isfinite(parsed))
        return false;
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n')
        end++;
    if (*end != '\0')
        return false;
    *value = parsed;
    return true;
}

/* The settings file of a track: its name with the extension (the text
 * from the last '.' of the last path component) replaced by ".ini", or
 * ".ini" appended when there is none. */
static ALLEGRO_CONFIG *kaf_music_load_settings(const char *filename)
{
    char name[KAF_MUSIC_FILENAME_SIZE + 8];
    size_t length = strlen(filename);
    size_t stem = length;
    for (size_t i = length; i > 0; i--) {
        char c = filename[i - 1];
        if (c == '/' || c == '\\')
            break;
        if (c == '.') {
            stem = i - 1;
            break;
        }
    }
    int written = snprintf(name, sizeof(name), "%.*s.ini", static_cast<int>(stem), filename);
    if (written < 0 || static_cast<size_t>(written) >= sizeof(name))
        return nullptr;
    return al_load_config_file(name);
}

/* Tracker modules loop through their own order list. The extension is the
 * text from the last '.' of the name, compared exactly. */
static bool kaf_music_is_module(const char *filename)
{
    static const char *const module_extensions[] = {".xm", ".it", ".mod", ".s3m"};
    const char *extension = strrchr(filename, '.');
    if (!extension)
        return false;
    for (const char *candidate : module_extensions)
        if (strcmp(extension, candidate) == 0)
            return true;
    return false;
}

/* Looping, loop points and gain from the track's settings file (defaults
 * when there is none), applied to the freshly opened stream. */
static void kaf_music_configure(ALLEGRO_AUDIO_STREAM *stream, const char *filename)
{
    ALLEGRO_CONFIG *config = kaf_music_load_settings(filename);

    bool disabled = kaf_music_looping_disabled;
    const char *text = config ? al_get_config_value(config, "loop", "disabled") : nullptr;
    if (text && strcasecmp(text, "true") == 0)
        disabled = true;

    double start = 0.0, end = 0.0;
    bool loop_points = kaf_music_setting(config, "loop", "start", &start) &&
                       kaf_music_setting(config, "loop", "end", &end);

    double gain = 1.0;
    if (kaf_music_setting(config, "settings", "gain", &gain)) {
        if (gain < 0.0)
            gain = 0.0;
        if (gain > KAF_MUSIC_MAX_GAIN)
            gain = KAF_MUSIC_MAX_GAIN;
        kaf_music_gain = static_cast<float>(gain);
    }
    al_destroy_config(config);

    /* A loop of a few samples makes the stream's feeder go round it
     * thousands of times for every buffer it fills: the audio thread
     * spins and stopping the track never gets its turn. Such a loop (and
     * an end before the start) is refused and the track plays once. */
    bool too_short = false;
    if (!disabled && loop_points && end - start < KAF_MUSIC_MIN_LOOP_SECONDS) {
        fprintf(stderr, "Music loop of %s from %g s to %g s is shorter than %g s: the track plays "
                        "without looping.\n",
                filename, start, end, KAF_MUSIC_MIN_LOOP_SECONDS);
        too_short = true;
    }

    /* The platform applies these play modes but reports false for them,
     * so their results tell nothing and are not looked at. */
    if (disabled || too_short) {
        al_set_audio_stream_playmode(stream, ALLEGRO_PLAYMODE_ONCE);
    } else if (loop_points) {
        al_set_audio_stream_playmode(stream, ALLEGRO_PLAYMODE_LOOP);
        al_set_audio_stream_loop_secs(stream, start, end);
    } else if (kaf_music_is_module(filename)) {
        al_set_audio_stream_playmode(stream, ALLEGRO_PLAYMODE_LOOP);
    } else {
        /* The whole track is the loop; one too short to loop plays once. */
        double length = al_get_audio_stream_length_secs(stream);
        bool loops = length >= KAF_MUSIC_MIN_LOOP_SECONDS;
        al_set_audio_stream_playmode(stream, loops ? ALLEGRO_PLAYMODE_LOOP : ALLEGRO_PLAYMODE_ONCE);
        if (loops)
            al_set_audio_stream_loop_secs(stream, 0.0, length);
    }
}

static void *kaf_music_loader(ALLEGRO_THREAD *thread, void *arg)
{
    kaf_music_trace("music thread start\n");
    al_lock_mutex(kaf_music_mutex);
    kaf_music_gain = 1.0f;

    /* The old track stops before the new file is opened. The state stays
     * "loading" until this request ends. */
    kaf_music_free_stream();

    kaf_music_trace("setting file interface\n");
    if (kaf_music_thread_file_interface)
        al_set_new_file_interface(kaf_music_thread_file_interface);
    ALLEGRO_AUDIO_STREAM *stream =
        al_load_audio_stream(kaf_music_thread_fn, KAF_MUSIC_BUFFERS, KAF_MUSIC_BUFFER_SAMPLES);
    if (!stream) {
        kaf_set_music_state(KAF_MUSIC_STOPPED);
        al_unlock_mutex(kaf_music_mutex);
        return nullptr;
    }

    kaf_music_trace("configuring music\n");
    kaf_music_configure(stream, kaf_music_thread_fn);
    kaf_music_volume = kaf_new_music_volume;
    al_set_audio_stream_gain(stream, kaf_music_volume * kaf_music_gain);

    kaf_music_trace("start the music\n");
    ALLEGRO_MIXER *mixer = al_get_default_mixer();
    if (!mixer || !al_attach_audio_stream_to_mixer(stream, mixer)) {
        al_destroy_audio_stream(stream);
        kaf_set_music_state(KAF_MUSIC_STOPPED);
        al_unlock_mutex(kaf_music_mutex);
        return nullptr;
    }
    kaf_stream = stream;
    kaf_set_music_state(KAF_MUSIC_PLAYING);
    al_unlock_mutex(kaf_music_mutex);
    return nullptr;
}

bool kaf_play_music(const char *filename)
{
    if (!(kaf_flags & KAF_INIT_SOUND) || !filename)
        return false;
    /* A name that does not fit the request buffer is refused outright:
     * playing a cut name would open some other file. */
    size_t length = strnlen(filename, KAF_MUSIC_FILENAME_SIZE);
    if (length >= KAF_MUSIC_FILENAME_SIZE)
        return false;
    kaf_music_trace("attempting to play %s\n", filename);

    kaf_music_wait_for_loader();

    if (!kaf_music_mutex)
        kaf_music_mutex = al_create_mutex();
    if (!kaf_music_mutex) {
        kaf_set_music_state(KAF_MUSIC_STOPPED);
        return false;
    }
    /* Made here, on the main thread, so the loader never has to. */
    if (!kaf_music_state_mutex)
        kaf_music_state_mutex = al_create_mutex();
    if (!kaf_music_state_mutex)
        return false;

    al_lock_mutex(kaf_music_mutex);
    memcpy(kaf_music_thread_fn, filename, length + 1);
    kaf_music_thread_file_interface = al_get_new_file_interface();
    kaf_set_music_state(KAF_MUSIC_LOADING);
    al_unlock_mutex(kaf_music_mutex);

    kaf_music_thread = al_create_thread(kaf_music_loader, nullptr);
    if (!kaf_music_thread) {
        /* No loader: nothing plays, and the state says so. */
        al_lock_mutex(kaf_music_mutex);
        kaf_music_free_stream();
        kaf_set_music_state(KAF_MUSIC_STOPPED);
        al_unlock_mutex(kaf_music_mutex);
        return false;
    }
    al_start_thread(kaf_music_thread);
    return true;
}

void kaf_stop_music(void)
{
    kaf_music_wait_for_loader();
    if (!kaf_music_mutex)
        return;
    al_lock_mutex(kaf_music_mutex);
    kaf_music_free_stream();
    kaf_set_music_state(KAF_MUSIC_STOPPED);
    al_unlock_mutex(kaf_music_mutex);
}

/* Pause and resume: the playing flag of the current track, in place. */
static void kaf_music_set_playing(bool playing)
{
    kaf_music_wait_for_loader();
    if (!kaf_music_mutex)
        return;
    al_lock_mutex(kaf_music_mutex);
    if (kaf_stream) {
        al_set_audio_stream_playing(kaf_stream, playing);
        kaf_set_music_state(playing ? KAF_MUSIC_PLAYING : KAF_MUSIC_PAUSED);
    }
    al_unlock_mutex(kaf_music_mutex);
}

void kaf_pause_music(void)
{
    kaf_music_set_playing(false);
}

void kaf_resume_music(void)
{
    kaf_music_set_playing(true);
}

bool kaf_music_stream_exists(void)
{
    kaf_music_wait_for_loader();
    if (!kaf_music_mutex)
        return false;
    al_lock_mutex(kaf_music_mutex);
    bool exists = kaf_stream != nullptr;
    al_unlock_mutex(kaf_music_mutex);
    return exists;
}
