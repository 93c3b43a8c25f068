/*
 * kaf_test.cpp -- shared helpers for the framework's tests.
 */
#include "kaf_test.h"

#include <allegro5/allegro_image.h>
#include <allegro5/allegro_memfile.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>

// Gives tests a framework started under fixed names, plus the files, bitmaps, byte strings, key
// events and locale they feed it. Starting goes through this function, and the settings helpers
// work on the file belonging to the same names. The image helpers build on one another: a bitmap
// is drawn from a colour function, encoded as PNG in memory and then written through the common
// file writer.
bool kaf_test_name_application(void)
{
    return kaf_set_application("nargol", "the-nargol");
}

bool kaf_test_start(int flags, KAF_PROC logic, KAF_PROC render)
{
    // The names are set first, and a failure there skips the initialization.
    return kaf_test_name_application() &&
           kaf_initialize("The Nargol", 640, 480, 60.0, logic, render, flags, nullptr) == 1;
}

std::string kaf_test_settings_path(void)
{
    const char *home = getenv("HOME");
    // Repeats the names passed to kaf_set_application and kaf_initialize above, so they need to be
    // changed together. Without HOME the path starts at the current directory.
    return std::string(home ? home : ".") + "/.config/nargol/The Nargol/settings.ini";
}

bool kaf_test_write_settings(const std::string &text)
{
    return kaf_test_write_text(kaf_test_settings_path(), text);
}

std::string kaf_test_saved_value(const char *section, const char *key)
{
    // Kept when the file, section or key is absent, so a test can tell a missing value from an
    // empty one.
    std::string result = "<missing>";
    // Loads the file afresh on each call, so it shows what was really saved and not what the
    // framework holds in memory.
    ALLEGRO_CONFIG *config = al_load_config_file(kaf_test_settings_path().c_str());
    if (config) {
        const char *value = al_get_config_value(config, section, key);
        if (value)
            result = value;
        al_destroy_config(config);
    }
    return result;
}

bool kaf_test_write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::filesystem::path p(path);
    // A bare file name has no parent folder, and there is then nothing to create.
    if (p.has_parent_path())
        std::filesystem::create_directories(p.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool kaf_test_write_text(const std::string &path, const std::string &text)
{
    return kaf_test_write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> kaf_test_read_file(const std::string &path)
{
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

ALLEGRO_BITMAP *kaf_test_make_bitmap(int w, int h, const kaf_test_colour_fn &colour, int flags)
{
    ALLEGRO_STATE state;
    // Creating and filling the bitmap changes the new-bitmap flags and the target, so the caller's
    // settings are saved here and restored on success and failure alike.
    al_store_state(&state, ALLEGRO_STATE_NEW_BITMAP_PARAMETERS | ALLEGRO_STATE_TARGET_BITMAP |
                               ALLEGRO_STATE_BLENDER);
    // A negative value means the caller's current bitmap flags stay in force.
    if (flags >= 0)
        al_set_new_bitmap_flags(flags);
    ALLEGRO_BITMAP *bitmap = al_create_bitmap(w, h);
    if (bitmap) {
        // al_put_pixel writes to the target bitmap, so this has to come before the loop; the lock
        // avoids a separate transfer for each pixel.
        al_set_target_bitmap(bitmap);
        al_lock_bitmap(bitmap, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_WRITEONLY);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                al_put_pixel(x, y, colour(x, y));
        al_unlock_bitmap(bitmap);
    }
    al_restore_state(&state);
    return bitmap;
}

std::vector<uint8_t> kaf_test_png_bytes(int w, int h, const kaf_test_colour_fn &colour)
{
    std::vector<uint8_t> bytes;
    // A memory bitmap needs no display, so this also works in headless tests.
    ALLEGRO_BITMAP *bitmap = kaf_test_make_bitmap(w, h, colour, ALLEGRO_MEMORY_BITMAP);
    if (!bitmap)
        return bytes;
    /* Uncompressed pixels plus headers always fit this buffer. */
    std::vector<uint8_t> buffer(4096 + static_cast<size_t>(w) * h * 5 + h * 16);
    // A memory file cannot grow, so the buffer is sized for the worst case beforehand: a 10 by 10
    // image gets 4096 + 500 + 160 = 4756 bytes.
    ALLEGRO_FILE *file = al_open_memfile(buffer.data(), static_cast<int64_t>(buffer.size()), "wb");
    if (file) {
        if (al_save_bitmap_f(file, ".png", bitmap)) {
            // The position after saving is the length of the PNG; the rest of the buffer is
            // padding and is not copied. It must be read before the file is closed.
            int64_t size = al_ftell(file);
            if (size > 0)
                bytes.assign(buffer.begin(), buffer.begin() + size);
        }
        al_fclose(file);
    }
    al_destroy_bitmap(bitmap);
    return bytes;
}

bool kaf_test_write_png(const std::string &path, int w, int h, const kaf_test_colour_fn &colour)
{
    std::vector<uint8_t> bytes = kaf_test_png_bytes(w, h, colour);
    // When encoding fails, no file is created or overwritten.
    return !bytes.empty() && kaf_test_write_file(path, bytes);
}

void kaf_test_put16(std::vector<uint8_t> &out, int16_t value)
{
    // Converted to unsigned so that the shift brings in no sign bits. The low byte goes first: -2
    // becomes 0xFFFE and is stored as FE FF.
    uint16_t v = static_cast<uint16_t>(value);
    out.push_back(static_cast<uint8_t>(v & 0xff));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void kaf_test_put32(std::vector<uint8_t> &out, int32_t value)
{
    uint32_t v = static_cast<uint32_t>(value);
    // Lowest byte first, so 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xff));
}

void kaf_test_put_bytes(std::vector<uint8_t> &out, const std::vector<uint8_t> &bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

KAF_TEST_RGBA kaf_test_pixel(ALLEGRO_BITMAP *bitmap, int x, int y)
{
    unsigned char r, g, b, a;
    al_unmap_rgba(al_get_pixel(bitmap, x, y), &r, &g, &b, &a);
    return KAF_TEST_RGBA{r, g, b, a};
}

void kaf_test_emit_key(ALLEGRO_EVENT_TYPE type, int keycode)
{
    ALLEGRO_EVENT event;
    // Clears the event so that fields not set below are zero instead of stack contents.
    std::memset(&event, 0, sizeof event);
    event.keyboard.type = type;
    event.keyboard.keycode = keycode;
    kaf_device_emit(&event);
}

bool kaf_test_use_decimal_comma_locale(std::string *name)
{
    const char *names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"};
    // setlocale returns null for a locale that is not installed, so the first available name wins.
    // The change applies to the whole process and is not undone here.
    for (const char *n : names) {
        if (setlocale(LC_NUMERIC, n)) {
            if (name)
                *name = n;
            return true;
        }
    }
    // None is installed, so one is compiled into a folder under the current directory, which must
    // be writable.
    const std::string dir = std::filesystem::current_path().string() + "/locale";
    std::filesystem::create_directories(dir);
    const std::string command = "localedef -c -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
    // Catches only a command that could not be started. If localedef itself fails, the setlocale
    // call below notices.
    if (std::system(command.c_str()) == -1)
        return false;
    // Must come before the next setlocale, as the C library looks in LOCPATH when it loads a
    // locale.
    setenv("LOCPATH", dir.c_str(), 1);
    if (!setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        return false;
    if (name)
        *name = "de_DE.UTF-8";
    return true;
}
