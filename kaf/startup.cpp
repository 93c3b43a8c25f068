/*
 * startup.cpp -- bringing the framework up and down, and the settings file.
 *
 * kaf_initialize starts Allegro and its add-ons, finds the per-user
 * directories under the names the application gave (kaf_set_application:
 * the framework knows no application of its own), reads the settings file, opens the tick timer, the event
 * queue and (unless asked not to) the display, and finds the data
 * directory. The settings file is one INI file shared with the game; the
 * framework keeps its own keys in sections "KAF" and "Options" and writes
 * the whole file back, safely, on exit.
 *
 * The settings file is outside input: its bytes are checked before the
 * configuration reader sees them, a damaged file is moved aside, a file
 * that cannot be read is never saved over, and every such problem (and a
 * save that fails) is said on stderr and kept as one sentence for the
 * menus to show.
 */
#include "kaf/kaf.h"
#include "kaf/kaf_internal.h"

#include <allegro5/allegro_acodec.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_memfile.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include <chrono>
#include <clocale>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int kaf_flags = 0;
ALLEGRO_CONFIG *kaf_config = nullptr;
char kaf_config_filename[KAF_PATH_SIZE] = "";
ALLEGRO_PATH *kaf_config_path = nullptr;
ALLEGRO_PATH *kaf_data_path = nullptr;
ALLEGRO_PATH *kaf_temp_path = nullptr;
int kaf_option[KAF_OPTIONS] = {0};
char *kaf_developer_name = nullptr;
char *kaf_package_name = nullptr;
ALLEGRO_COLOR kaf_color_white;
ALLEGRO_COLOR kaf_color_black;
bool kaf_quit = false;

/* The names kaf_set_application was given; empty until then. */
static char kaf_application_organisation[KAF_NAME_SIZE] = "";
static char kaf_application_package[KAF_NAME_SIZE] = "";
const char *const kaf_settings_section = "KAF";

/* A heap copy of a short constant text, or null. */
static char *kaf_copy_name(const char *text)
{
    size_t size = strlen(text) + 1;
    char *copy = static_cast<char *>(malloc(size));
    if (copy)
        memcpy(copy, text, size);
    return copy;
}

bool kaf_config_true(const ALLEGRO_CONFIG *config, const char *section, const char *key)
{
    if (!config)
        return false;
    const char *value = al_get_config_value(config, section, key);
    return value && strcmp(value, "true") == 0;
}

/* The decimal value of a settings key through *out; false when it is missing. */
bool kaf_config_int(const char *section, const char *key, int *out)
{
    const char *value = kaf_config ? al_get_config_value(kaf_config, section, key) : nullptr;
    if (!value)
        return false;
    *out = atoi(value);
    return true;
}

void kaf_config_set_int(const char *section, const char *key, int value)
{
    char text[32];
    snprintf(text, sizeof text, "%d", value);
    al_set_config_value(kaf_config, section, key, text);
}

void kaf_read_options(const ALLEGRO_CONFIG *config)
{
    if (!config)
        return;
    for (int n = 0; n < KAF_OPTIONS; n++) {
        char key[32];
        snprintf(key, sizeof key, "Key %d", n);
        const char *value = al_get_config_value(config, "Options", key);
        if (value)
            kaf_option[n] = atoi(value);
    }
}

void kaf_setup_directories(const ALLEGRO_PATH *path)
{
    if (!path)
        return;
    /* Collect the given directory and its ancestors up to the first one
     * that exists, at most 16 of them. */
    enum { kLevels = 16 };
    ALLEGRO_PATH *walk = al_clone_path(path);
    if (!walk)
        return;
    al_set_path_filename(walk, nullptr);
    ALLEGRO_PATH *missing[kLevels];
    int count = 0;
    while (count < kLevels) {
        const char *text = al_path_cstr(walk, ALLEGRO_NATIVE_PATH_SEP);
        if (text[0] == '\0')
            break;
        ALLEGRO_FS_ENTRY *entry = al_create_fs_entry(text);
        bool exists = entry && al_fs_entry_exists(entry) &&
                      (al_get_fs_entry_mode(entry) & ALLEGRO_FILEMODE_ISDIR);
        al_destroy_fs_entry(entry);
        if (exists)
            break;
        missing[count] = al_clone_path(walk);
        if (!missing[count])
            break;
        count++;
        if (al_get_path_num_components(walk) == 0)
            break;
        al_drop_path_tail(walk);
    }
    al_destroy_path(walk);
    /* Create them from the outermost one back down to the given one,
     * each the player's alone (settings and data are nobody else's). */
    for (int i = count - 1; i >= 0; i--) {
        mkdir(al_path_cstr(missing[i], ALLEGRO_NATIVE_PATH_SEP), 0700);
        al_destroy_path(missing[i]);
    }
}

/* What start-up found on disk, and what the player has not been told yet.
 * A settings file that exists but could not be read is never replaced:
 * the scores and bindings in it would be lost. */
static bool kaf_config_save_refused = false;
static char kaf_config_problem[256] = "";       /* waiting to be taken */
static char kaf_config_problem_taken[256] = ""; /* the one handed out last */

static const char *const kaf_problem_unreadable =
    "Your settings file could not be read: playing with the default settings, which will not be saved.";
static const char *const kaf_problem_damaged =
    "Your settings file was damaged: it was kept as settings.ini.bad and the default settings are used.";
static const char *const kaf_problem_unsaved =
    "Your settings could not be saved: changes and new high scores will be lost when the game ends.";

static void kaf_set_config_problem(const char *text)
{
    snprintf(kaf_config_problem, sizeof kaf_config_problem, "%s", text);
}

const char *kaf_take_config_problem(void)
{
    if (kaf_config_problem[0] == '\0')
        return nullptr;
    snprintf(kaf_config_problem_taken, sizeof kaf_config_problem_taken, "%s", kaf_config_problem);
    kaf_config_problem[0] = '\0';
    return kaf_config_problem_taken;
}

/* Why settings text cannot be handed to the reader, or null when it can.
 * The reader loops for ever on some invalid UTF-8 and silently drops text
 * after a NUL byte, so only complete, valid UTF-8 sequences (no overlong
 * forms, no surrogates, nothing past U+10FFFF) and no NUL get through. */
static const char *kaf_config_text_fault(const char *bytes, size_t size)
{
    if (size > KAF_SETTINGS_MAX_BYTES)
        return "too large";
    if (size > 0 && !bytes)
        return "unreadable";
    const unsigned char *text = reinterpret_cast<const unsigned char *>(bytes);
    size_t i = 0;
    while (i < size) {
        unsigned char c = text[i];
        if (c == 0)
            return "a NUL byte";
        if (c < 0x80) {
            i++;
            continue;
        }
        size_t extra;
        uint32_t code;
        uint32_t least;
        if ((c & 0xE0) == 0xC0) {
            extra = 1, code = c & 0x1F, least = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, code = c & 0x0F, least = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, code = c & 0x07, least = 0x10000;
        } else {
            return "invalid UTF-8";
        }
        if (size - i <= extra)
            return "invalid UTF-8";
        for (size_t k = 1; k <= extra; k++) {
            unsigned char next = text[i + k];
            if ((next & 0xC0) != 0x80)
                return "invalid UTF-8";
            code = (code << 6) | (next & 0x3F);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return "invalid UTF-8";
        i += extra + 1;
    }
    return nullptr;
}

bool kaf_config_text_valid(const char *bytes, size_t size)
{
    return kaf_config_text_fault(bytes, size) == nullptr;
}

ALLEGRO_CONFIG *kaf_parse_config(const char *bytes, size_t size)
{
    if (!kaf_config_text_valid(bytes, size))
        return nullptr;
    if (size == 0)
        return al_create_config();
    /* A memory file only reads here, whatever its buffer's type says. */
    ALLEGRO_FILE *file = al_open_memfile(const_cast<char *>(bytes), static_cast<int64_t>(size), "r");
    if (!file)
        return nullptr;
    ALLEGRO_CONFIG *config = al_load_config_file_f(file);
    al_fclose(file);
    return config;
}

/* How reading the settings file went. */
enum { KAF_SETTINGS_MISSING, KAF_SETTINGS_READ, KAF_SETTINGS_UNREADABLE };

/* Reads the whole settings file into a heap buffer (*bytes, *size; the
 * caller frees it), at most one byte more than the reader is ever given so
 * that a larger file shows as too large. A file that is not there is
 * missing; anything else that stops the read (no permission, a directory,
 * a loop of links, a device) makes it unreadable, with errno kept in
 * *error. */
static int kaf_read_settings_file(const char *path, char **bytes, size_t *size, int *error)
{
    *bytes = nullptr;
    *size = 0;
    *error = 0;
    /* Not blocking: a named pipe put where the file should be must not
     * stop the start. */
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        *error = errno;
        return errno == ENOENT ? KAF_SETTINGS_MISSING : KAF_SETTINGS_UNREADABLE;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        *error = errno;
        close(fd);
        return KAF_SETTINGS_UNREADABLE;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        close(fd);
        return KAF_SETTINGS_UNREADABLE;
    }
    size_t capacity = KAF_SETTINGS_MAX_BYTES + 1;
    char *buffer = static_cast<char *>(malloc(capacity));
    if (!buffer) {
        *error = ENOMEM;
        close(fd);
        return KAF_SETTINGS_UNREADABLE;
    }
    size_t have = 0;
    while (have < capacity) {
        ssize_t got = read(fd, buffer + have, capacity - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *error = errno;
            free(buffer);
            close(fd);
            return KAF_SETTINGS_UNREADABLE;
        }
        if (got == 0)
            break;
        have += static_cast<size_t>(got);
    }
    close(fd);
    *bytes = buffer;
    *size = have;
    return KAF_SETTINGS_READ;
}

static bool kaf_follow_links(const char *path, char *out, size_t size);

/* Loads kaf_config from kaf_config_filename. A missing file gives an empty
 * configuration. A file that cannot be read gives one too, and is never
 * saved over. A file whose bytes the reader cannot take is moved aside to
 * <name>.bad (the file a link points at, when it is one) so the next save
 * starts a fresh one; if it cannot be moved, it is kept as it is and never
 * saved over either. Each of these says so with one line on stderr and
 * leaves a problem text for the player. */
static void kaf_load_config(void)
{
    kaf_config_save_refused = false;
    kaf_config_problem[0] = '\0';
    kaf_config = nullptr;

    char *bytes = nullptr;
    size_t size = 0;
    int error = 0;
    int found = kaf_read_settings_file(kaf_config_filename, &bytes, &size, &error);
    if (found == KAF_SETTINGS_UNREADABLE) {
        fprintf(stderr, "Settings file %s could not be read (%s): playing with the default settings, "
                        "which will not be saved.\n",
                kaf_config_filename, strerror(error));
        kaf_config_save_refused = true;
        kaf_set_config_problem(kaf_problem_unreadable);
    } else if (found == KAF_SETTINGS_READ) {
        const char *fault = kaf_config_text_fault(bytes, size);
        if (!fault) {
            kaf_config = kaf_parse_config(bytes, size);
        } else {
            char target[KAF_PATH_SIZE];
            char aside[KAF_PATH_SIZE + 8];
            bool named = kaf_follow_links(kaf_config_filename, target, sizeof target);
            int n = named ? snprintf(aside, sizeof aside, "%s.bad", target) : -1;
            if (n > 0 && static_cast<size_t>(n) < sizeof aside && rename(target, aside) == 0) {
                fprintf(stderr, "Settings file %s is damaged (%s): kept as %s, playing with the "
                                "default settings.\n",
                        kaf_config_filename, fault, aside);
                kaf_set_config_problem(kaf_problem_damaged);
            } else {
                fprintf(stderr, "Settings file %s is damaged (%s) and could not be moved aside: "
                                "playing with the default settings, which will not be saved.\n",
                        kaf_config_filename, fault);
                kaf_config_save_refused = true;
                kaf_set_config_problem(kaf_problem_unreadable);
            }
        }
    }
    free(bytes);
    if (!kaf_config)
        kaf_config = al_create_config();
}

/* The file that path names once symbolic links are followed (a link kept
 * in a dotfiles repository, say), into out. A dangling link gives the path
 * it points at, so the file is made there. False for a loop of links or a
 * path that does not fit. */
static bool kaf_follow_links(const char *path, char *out, size_t size)
{
    int n = snprintf(out, size, "%s", path);
    if (n < 0 || static_cast<size_t>(n) >= size)
        return false;
    for (int hop = 0; hop < 40; hop++) {
        struct stat info;
        if (lstat(out, &info) != 0 || !S_ISLNK(info.st_mode))
            return true;
        char target[KAF_PATH_SIZE];
        ssize_t length = readlink(out, target, sizeof target - 1);
        if (length < 0 || static_cast<size_t>(length) >= sizeof target - 1)
            return false;
        target[length] = '\0';
        char next[KAF_PATH_SIZE];
        const char *slash = strrchr(out, '/');
        if (target[0] == '/' || !slash) {
            n = snprintf(next, sizeof next, "%s", target);
        } else {
            /* A relative target is relative to the link's own directory. */
            n = snprintf(next, sizeof next, "%.*s/%s", static_cast<int>(slash - out), out, target);
        }
        if (n < 0 || static_cast<size_t>(n) >= sizeof next || static_cast<size_t>(n) >= size)
            return false;
        snprintf(out, size, "%s", next);
    }
    return false;
}

/* The permission bits a new settings file gets: those of the file it
 * replaces, or what creating it with 0644 under this process's umask would
 * give (the umask read without changing it, so no other thread sees a
 * different one meanwhile). */
static mode_t kaf_settings_file_mode(const char *target)
{
    struct stat info;
    if (stat(target, &info) == 0 && S_ISREG(info.st_mode))
        return info.st_mode & 07777;
    mode_t mask = 077;
    FILE *status = fopen("/proc/self/status", "re");
    if (status) {
        char line[128];
        while (fgets(line, sizeof line, status)) {
            if (strncmp(line, "Umask:", 6) == 0) {
                char *end = nullptr;
                long value = strtol(line + 6, &end, 8);
                if (end != line + 6 && value >= 0 && value <= 0777)
                    mask = static_cast<mode_t>(value);
                break;
            }
        }
        fclose(status);
    }
    return 0644 & ~mask;
}

/* A save that failed: one line on stderr and a problem text for the
 * player; always false. */
static bool kaf_save_failed(const char *target, int error)
{
    fprintf(stderr, "Could not save the settings to %s: %s.\n", target,
            error ? strerror(error) : "write failed");
    kaf_set_config_problem(kaf_problem_unsaved);
    return false;
}

bool kaf_save_config(void)
{
    if (!kaf_config || kaf_config_filename[0] == '\0')
        return false;
    /* The file on disk could not be read at start-up: what it holds is not
     * in kaf_config, so writing kaf_config would lose it. This was said
     * when it was found. */
    if (kaf_config_save_refused)
        return false;
    /* A settings file that is a symbolic link stays one: the file it points
     * at is the one replaced. */
    char target[KAF_PATH_SIZE];
    if (!kaf_follow_links(kaf_config_filename, target, sizeof target))
        return kaf_save_failed(kaf_config_filename, ELOOP);
    /* Write a complete copy beside the settings file under a name no one
     * else uses (two games saving at once each have their own; a file or
     * link planted under some fixed name is never opened) and put it in
     * place with one rename, so a crash or a full disk leaves either the
     * old file or the new one, never a part of one. */
    char temp_name[KAF_PATH_SIZE + 8];
    int n = snprintf(temp_name, sizeof temp_name, "%s.XXXXXX", target);
    if (n < 0 || static_cast<size_t>(n) >= sizeof temp_name)
        return kaf_save_failed(target, ENAMETOOLONG);
    mode_t mode = kaf_settings_file_mode(target);
    int fd = mkostemp(temp_name, O_CLOEXEC);
    if (fd < 0)
        return kaf_save_failed(target, errno);
    if (fchmod(fd, mode) != 0) {
        int error = errno;
        close(fd);
        unlink(temp_name);
        return kaf_save_failed(target, error);
    }
    int sync_fd = dup(fd);
    if (sync_fd < 0) {
        int error = errno;
        close(fd);
        unlink(temp_name);
        return kaf_save_failed(target, error);
    }
    const ALLEGRO_FILE_INTERFACE *selected = al_get_new_file_interface();
    al_set_standard_file_interface();
    ALLEGRO_FILE *file = al_fopen_fd(fd, "wb");
    al_set_new_file_interface(selected);
    if (!file) {
        int error = errno;
        close(fd);
        close(sync_fd);
        unlink(temp_name);
        return kaf_save_failed(target, error);
    }
    errno = 0;
    bool ok = al_save_config_file_f(file, kaf_config);
    ok = al_fflush(file) && ok;
    ok = !al_ferror(file) && ok;
    int error = errno;
    ok = al_fclose(file) && ok;
    if (!error)
        error = errno;
    if (fsync(sync_fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    close(sync_fd);
    if (ok && rename(temp_name, target) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(temp_name);
        return kaf_save_failed(target, error);
    }
    /* The rename itself survives a power cut only once the directory that
     * holds it has reached the disk. */
    char directory[KAF_PATH_SIZE];
    snprintf(directory, sizeof directory, "%s", target);
    char *slash = strrchr(directory, '/');
    if (slash) {
        *(slash == directory ? slash + 1 : slash) = '\0';
        int dir_fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir_fd >= 0) {
            fsync(dir_fd);
            close(dir_fd);
        }
    }
    return true;
}

/* Makes directory the working directory when it holds "data/kaf.dat".
 * False (and nothing changed) otherwise, or when the path does not fit. */
static bool kaf_try_data_directory(const char *directory)
{
    char marker[KAF_PATH_SIZE];
    int n = snprintf(marker, sizeof marker, "%s/data/kaf.dat", directory);
    if (n < 0 || static_cast<size_t>(n) >= sizeof marker || !al_filename_exists(marker))
        return false;
    return al_change_directory(directory);
}

/* Finds the directory holding "data/kaf.dat" and makes it the working
 * directory; leaves the working directory alone when there is none. Looks
 * in the working directory, beside the executable, in the share directory
 * of the prefix the executable was installed to (<prefix>/bin/the game,
 * <prefix>/share/<package>/data) and in /usr/share/<package>. */
static void kaf_locate_data(void)
{
    if (al_filename_exists("data/kaf.dat"))
        return;
    ALLEGRO_PATH *resources = al_get_standard_path(ALLEGRO_RESOURCES_PATH);
    if (resources) {
        char directory[KAF_PATH_SIZE];
        int n = snprintf(directory, sizeof directory, "%s",
                         al_path_cstr(resources, ALLEGRO_NATIVE_PATH_SEP));
        al_destroy_path(resources);
        if (n > 0 && static_cast<size_t>(n) < sizeof directory) {
            if (kaf_try_data_directory(directory))
                return;
            /* The resources path ends in a separator. */
            char installed[KAF_PATH_SIZE];
            int m = snprintf(installed, sizeof installed, "%s../share/%s", directory,
                             kaf_package_name);
            if (m > 0 && static_cast<size_t>(m) < sizeof installed &&
                kaf_try_data_directory(installed))
                return;
        }
    }
    char installed[KAF_PATH_SIZE];
    int a = snprintf(installed, sizeof installed, "/usr/share/%s", kaf_package_name);
    if (a > 0 && static_cast<size_t>(a) < sizeof installed)
        kaf_try_data_directory(installed);
}

bool kaf_set_application(const char *organisation, const char *package)
{
    if (!organisation || !package || !organisation[0] || !package[0] ||
        strlen(organisation) >= KAF_NAME_SIZE || strlen(package) >= KAF_NAME_SIZE)
        return false;
    snprintf(kaf_application_organisation, sizeof kaf_application_organisation, "%s",
             organisation);
    snprintf(kaf_application_package, sizeof kaf_application_package, "%s", package);
    return true;
}

/* Whether asking the platform for touch input is safe. The X11 touch driver
 * uses the X connection without checking it, so with no X server to talk
 * to (no DISPLAY, or one that refuses us) it would crash; there is no
 * screen to touch then anyway, and display creation reports the failure. */
static bool kaf_touch_screen_possible(void)
{
#if defined(ALLEGRO_WITH_XWINDOWS) && !defined(ALLEGRO_RASPBERRYPI)
    return al_get_num_video_adapters() > 0;
#else
    return true;
#endif
}

KAF_START_MARK kaf_start_mark[KAF_START_MARKS];
int kaf_start_marks = 0;

void kaf_mark_start(const char *what)
{
    if (!what || kaf_start_marks >= KAF_START_MARKS)
        return;
    double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    kaf_start_mark[kaf_start_marks++] = {what, now};
}

int kaf_initialize(const char *name, int width, int height, double ticks_per_second,
                   KAF_PROC logic_proc, KAF_PROC render_proc, int flags, void *user_data)
{
    kaf_start_marks = 0;
    kaf_mark_start("exec_and_libraries");
    if (!name)
        name = "";
    kaf_flags = 0;
    kaf_quit = false;

    /* The settings and data directories, and the installed data, are found
     * under the names the application gave; without them there is nowhere
     * to look. */
    if (!kaf_application_organisation[0] || !kaf_application_package[0]) {
        printf("Application not named!\n");
        return 0;
    }
    free(kaf_developer_name);
    free(kaf_package_name);
    kaf_developer_name = kaf_copy_name(kaf_application_organisation);
    kaf_package_name = kaf_copy_name(kaf_application_package);
    if (!kaf_developer_name || !kaf_package_name) {
        printf("Out of memory!\n");
        return 0;
    }

    if (!al_init()) {
        printf("Could not initialize Allegro!\n");
        return 0;
    }
    kaf_mark_start("allegro");

    /* The name becomes the window title and part of the settings path; a
     * name that does not fit the title buffer is refused, never cut. */
    if (strlen(name) >= sizeof kaf_window_title) {
        printf("Application name is too long!\n");
        return 0;
    }
    al_set_app_name(name);
    al_set_org_name(kaf_developer_name);

    kaf_config_path = al_get_standard_path(ALLEGRO_USER_SETTINGS_PATH);
    kaf_data_path = al_get_standard_path(ALLEGRO_USER_DATA_PATH);
    kaf_temp_path = al_get_standard_path(ALLEGRO_TEMP_PATH);
    if (!kaf_config_path) {
        printf("Could not find the settings directory!\n");
        return 0;
    }
    kaf_setup_directories(kaf_config_path);
    kaf_setup_directories(kaf_data_path);

    ALLEGRO_PATH *settings = al_clone_path(kaf_config_path);
    if (!settings) {
        printf("Out of memory!\n");
        return 0;
    }
    al_set_path_filename(settings, "settings.ini");
    int length = snprintf(kaf_config_filename, sizeof kaf_config_filename, "%s",
                          al_path_cstr(settings, ALLEGRO_NATIVE_PATH_SEP));
    al_destroy_path(settings);
    if (length < 0 || static_cast<size_t>(length) >= sizeof kaf_config_filename) {
        kaf_config_filename[0] = '\0';
        printf("Settings path is too long!\n");
        return 0;
    }
    kaf_load_config();
    kaf_read_options(kaf_config);
    kaf_mark_start("settings_file");

    if (!al_init_image_addon()) {
        printf("Failed to initialize image add-on!\n");
        return 0;
    }
    al_init_font_addon();
    if (!al_init_ttf_addon()) {
        printf("Failed to initialize TTF add-on!\n");
        return 0;
    }

    /* Audio comes up in three steps; each needs the one before (reserving
     * voices without an audio driver aborts the process). */
    kaf_mark_start("picture_and_font_addons");
    if ((flags & KAF_INIT_SOUND) && al_install_audio() && al_reserve_samples(16) &&
        al_init_acodec_addon())
        kaf_flags |= KAF_INIT_SOUND;
    kaf_mark_start("audio");
    if ((flags & KAF_INIT_KEYBOARD) && al_install_keyboard())
        kaf_flags |= KAF_INIT_KEYBOARD;
    if ((flags & KAF_INIT_MOUSE) && al_install_mouse())
        kaf_flags |= KAF_INIT_MOUSE;
    if ((flags & KAF_INIT_JOYSTICK) && al_install_joystick())
        kaf_flags |= KAF_INIT_JOYSTICK;

    kaf_clear_touch_data();
    if ((flags & KAF_INIT_TOUCH) && kaf_touch_screen_possible() && al_install_touch_input())
        kaf_flags |= KAF_INIT_TOUCH;

    kaf_mark_start("input_devices");
    al_init_primitives_addon();
    /* No native dialogs: the framework shows none, and their add-on starts
     * a toolkit (its libraries, a thread, a connection to the display) that
     * cost a tenth of a second or more at start and megabytes of memory.
     * Every number the program writes to or reads from a file is in the C
     * form, whatever locale a library may have switched the process to
     * (a decimal comma under de_DE, for one); the rest of the user's
     * locale stays. */
    setlocale(LC_NUMERIC, "C");

    snprintf(kaf_window_title, sizeof kaf_window_title, "%s", name);
    al_set_new_window_title(kaf_window_title);

    kaf_timer = al_create_timer(1.0 / ticks_per_second);
    if (!kaf_timer) {
        printf("Failed to create timer!\n");
        return 0;
    }
    kaf_queue = al_create_event_queue();
    if (!kaf_queue) {
        printf("Failed to create event queue!\n");
        return 0;
    }
    kaf_device_register(kaf_queue);

    if (flags & KAF_NO_DISPLAY) {
        kaf_flags |= KAF_NO_DISPLAY;
    } else if (kaf_set_gfx_mode(width, height, flags) == KAF_GFX_FAILED) {
        printf("Failed to create display!\n");
        return 0;
    }
    kaf_mark_start("display");

    if (kaf_flags & KAF_INIT_KEYBOARD)
        al_register_event_source(kaf_queue, al_get_keyboard_event_source());
    if (kaf_flags & KAF_INIT_MOUSE)
        al_register_event_source(kaf_queue, al_get_mouse_event_source());
    if (kaf_flags & KAF_INIT_JOYSTICK) {
        al_register_event_source(kaf_queue, al_get_joystick_event_source());
        kaf_fill_joysticks();
    }
    if (kaf_flags & KAF_INIT_TOUCH)
        al_register_event_source(kaf_queue, al_get_touch_input_event_source());
    al_register_event_source(kaf_queue, al_get_timer_event_source(kaf_timer));

    if (!(kaf_flags & KAF_NO_DISPLAY)) {
        kaf_default_view = kaf_create_view(0, 0, al_get_display_width(kaf_display),
                                           al_get_display_height(kaf_display),
                                           kaf_virtual_display_width / 2,
                                           kaf_virtual_display_height / 2, kaf_flags);
        if (!kaf_default_view) {
            printf("Failed to create default view!\n");
            return 0;
        }
        kaf_select_view(kaf_default_view);
    }

    kaf_color_white = al_map_rgba_f(1.0f, 1.0f, 1.0f, 1.0f);
    kaf_color_black = al_map_rgba_f(0.0f, 0.0f, 0.0f, 1.0f);
    al_set_new_bitmap_flags(al_get_new_bitmap_flags() | ALLEGRO_MIN_LINEAR | ALLEGRO_MAG_LINEAR);
    al_inhibit_screensaver(true);

    kaf_logic_proc = logic_proc;
    kaf_render_proc = render_proc;
    kaf_user_data = user_data;

    kaf_locate_data();
    kaf_mark_start("framework_rest");
    return 1;
}

void kaf_exit(void)
{
    if (kaf_display && kaf_config) {
        int x = 0, y = 0;
        al_get_window_position(kaf_display, &x, &y);
        kaf_config_set_int(kaf_settings_section, "window_pos_x", x);
        kaf_config_set_int(kaf_settings_section, "window_pos_y", y);
    }
    kaf_save_config();
    kaf_quit = true;
}

void kaf_finish(void)
{
    if (kaf_timer) {
        al_destroy_timer(kaf_timer);
        kaf_timer = nullptr;
    }
    if (kaf_display) {
        al_destroy_display(kaf_display);
        kaf_display = nullptr;
    }
    if (kaf_queue) {
        kaf_device_unregister(kaf_queue);
        al_destroy_event_queue(kaf_queue);
        kaf_queue = nullptr;
    }
    kaf_stop_music();
    free(kaf_developer_name);
    kaf_developer_name = nullptr;
    free(kaf_package_name);
    kaf_package_name = nullptr;
}
