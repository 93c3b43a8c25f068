/*
 * image.cpp: canvases, PNG files and plain files for the asset tool.
 *
 * Pictures are drawn into float canvases and only rounded to 8 bits when
 * saved, so soft edges and glows built from many layers keep their
 * gradients. PNGs are written through Allegro's image add-on from a memory
 * bitmap; it stores no time stamp, so equal canvases give equal files.
 */
#include "tools/assets/assets.h"

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Keeps pictures as four floats a pixel (r, g, b, straight alpha), moves them to and from PNG
// through temporary Allegro memory bitmaps, and also writes plain files and supplies a seeded
// random sequence. The drawing calls reach pixels through asset_canvas_at, whose null result makes
// them ignore positions outside the canvas. Both file writers create the parent folders first.
// Allegro and its image add-on must be started before a PNG is saved or loaded. Failures come back
// as null or false, so callers have to check.
ASSET_CANVAS *asset_create_canvas(int width, int height)
{
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
        return nullptr;
    ASSET_CANVAS *canvas = static_cast<ASSET_CANVAS *>(std::calloc(1, sizeof(ASSET_CANVAS)));
    if (!canvas)
        return nullptr;
    canvas->pixel = static_cast<float *>(std::calloc(static_cast<size_t>(width) * height * 4, sizeof(float)));
    if (!canvas->pixel) {
        std::free(canvas);
        return nullptr;
    }
    canvas->width = width;
    canvas->height = height;
    return canvas;
}

// Accepts null, so cleanup code can pass on the result of a failed creation.
void asset_destroy_canvas(ASSET_CANVAS *canvas)
{
    if (!canvas)
        return;
    std::free(canvas->pixel);
    std::free(canvas);
}

// Rows are stored top to bottom without padding: on a canvas 10 wide, pixel (3, 2) starts at float
// (2 * 10 + 3) * 4 = 92. The pointer lasts as long as the canvas.
float *asset_canvas_at(ASSET_CANVAS *canvas, int x, int y)
{
    if (!canvas || x < 0 || y < 0 || x >= canvas->width || y >= canvas->height)
        return nullptr;
    return canvas->pixel + (static_cast<size_t>(y) * canvas->width + x) * 4;
}

// Replaces the pixel without clamping; values outside 0..1 stay in the canvas until asset_byte
// limits them on saving.
void asset_canvas_set(ASSET_CANVAS *canvas, int x, int y, float r, float g, float b, float a)
{
    float *p = asset_canvas_at(canvas, x, y);
    if (!p)
        return;
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = a;
}

void asset_canvas_blend(ASSET_CANVAS *canvas, int x, int y, float r, float g, float b, float a)
{
    float *p = asset_canvas_at(canvas, x, y);
    if (!p || a <= 0.0f)
        return;
    if (a > 1.0f)
        a = 1.0f;
    // Source-over for straight alpha: white at 0.5 over black at 0.5 gives alpha 0.5 + 0.5 * 0.5 =
    // 0.75 and colour 0.5 / 0.75 = 0.67.
    float out_a = a + p[3] * (1.0f - a);
    if (out_a <= 0.0f)
        return;
    for (int i = 0; i < 3; i++) {
        float src = i == 0 ? r : i == 1 ? g : b;
        p[i] = (src * a + p[i] * p[3] * (1.0f - a)) / out_a;
    }
    // Alpha is stored last because the colour loop still needs the old value.
    p[3] = out_a;
}

void asset_canvas_add(ASSET_CANVAS *canvas, int x, int y, float r, float g, float b, float a)
{
    float *p = asset_canvas_at(canvas, x, y);
    if (!p || a <= 0.0f)
        return;
    /* Work in premultiplied light, then return to straight alpha. */
    float pr = p[0] * p[3] + r * a, pg = p[1] * p[3] + g * a, pb = p[2] * p[3] + b * a;
    float out_a = std::fmin(1.0f, p[3] + a);
    float peak = std::fmax(pr, std::fmax(pg, pb));
    // Colours above 1 can carry more light than their alpha covers. Red 2.0 at alpha 0.25 on an
    // empty pixel gives light 0.5, so alpha rises to 0.5 and red is stored as 1.0 instead of
    // losing half its light.
    if (peak > out_a)
        out_a = std::fmin(1.0f, peak);
    if (out_a <= 0.0f)
        return;
    p[0] = std::fmin(1.0f, pr / out_a);
    p[1] = std::fmin(1.0f, pg / out_a);
    p[2] = std::fmin(1.0f, pb / out_a);
    p[3] = out_a;
}

static unsigned char asset_byte(float v)
{
    // Written as a negation so that NaN also becomes 0 instead of reaching lround.
    if (!(v > 0.0f))
        return 0;
    if (v >= 1.0f)
        return 255;
    return static_cast<unsigned char>(std::lround(v * 255.0f));
}

static bool asset_make_parent(const char *path)
{
    char parent[4096];
    int n = std::snprintf(parent, sizeof parent, "%s", path);
    if (n < 0 || static_cast<size_t>(n) >= sizeof parent)
        return false;
    char *slash = std::strrchr(parent, '/');
    // A bare file name or a file directly under the root has no folder to create.
    if (!slash || slash == parent)
        return true;
    *slash = '\0';
    return asset_make_dir(parent);
}

bool asset_save_png(const ASSET_CANVAS *canvas, const char *path)
{
    if (!canvas || !path || !asset_make_parent(path)) {
        std::fprintf(stderr, "nargol-assets: cannot write %s\n", path ? path : "(null)");
        return false;
    }
    int old_format = al_get_new_bitmap_format();
    int old_flags = al_get_new_bitmap_flags();
    // This format puts the bytes in memory as r, g, b, a on any machine, the same order as the
    // canvas floats.
    al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *bitmap = al_create_bitmap(canvas->width, canvas->height);
    // Restored before the result is checked, so a failed creation does not leave the caller's
    // bitmap settings changed.
    al_set_new_bitmap_format(old_format);
    al_set_new_bitmap_flags(old_flags);
    if (!bitmap) {
        std::fprintf(stderr, "nargol-assets: out of memory for %s\n", path);
        return false;
    }
    ALLEGRO_LOCKED_REGION *region =
        al_lock_bitmap(bitmap, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
    if (!region) {
        al_destroy_bitmap(bitmap);
        std::fprintf(stderr, "nargol-assets: cannot lock a bitmap for %s\n", path);
        return false;
    }
    for (int y = 0; y < canvas->height; y++) {
        // The pitch may be negative or wider than the pixels, so rows are stepped in signed
        // arithmetic.
        unsigned char *row = static_cast<unsigned char *>(region->data) + static_cast<ptrdiff_t>(y) * region->pitch;
        const float *src = canvas->pixel + static_cast<size_t>(y) * canvas->width * 4;
        for (int x = 0; x < canvas->width; x++) {
            float a = src[x * 4 + 3];
            /* Fully transparent pixels are stored as zero, so hidden colour
             * never leaks into filtered or scaled drawing. */
            for (int i = 0; i < 3; i++)
                row[x * 4 + i] = a > 0.0f ? asset_byte(src[x * 4 + i]) : 0;
            row[x * 4 + 3] = asset_byte(a);
        }
    }
    al_unlock_bitmap(bitmap);
    bool ok = al_save_bitmap(path, bitmap);
    al_destroy_bitmap(bitmap);
    if (!ok)
        std::fprintf(stderr, "nargol-assets: cannot write %s\n", path);
    return ok;
}

ASSET_CANVAS *asset_load_png(const char *path)
{
    int old_flags = al_get_new_bitmap_flags();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    // Allegro multiplies colour by alpha on loading unless told not to; half-transparent white
    // would then arrive as grey in a straight-alpha canvas.
    ALLEGRO_BITMAP *bitmap = al_load_bitmap_flags(path, ALLEGRO_NO_PREMULTIPLIED_ALPHA);
    al_set_new_bitmap_flags(old_flags);
    if (!bitmap)
        return nullptr;
    ASSET_CANVAS *canvas = asset_create_canvas(al_get_bitmap_width(bitmap), al_get_bitmap_height(bitmap));
    // Skipped when the canvas could not be made, so the one branch below cleans up after both
    // failures.
    ALLEGRO_LOCKED_REGION *region =
        canvas ? al_lock_bitmap(bitmap, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY) : nullptr;
    if (!region) {
        asset_destroy_canvas(canvas);
        al_destroy_bitmap(bitmap);
        return nullptr;
    }
    for (int y = 0; y < canvas->height; y++) {
        const unsigned char *row =
            static_cast<const unsigned char *>(region->data) + static_cast<ptrdiff_t>(y) * region->pitch;
        for (int x = 0; x < canvas->width * 4; x++)
            canvas->pixel[static_cast<size_t>(y) * canvas->width * 4 + x] = row[x] / 255.0f;
    }
    al_unlock_bitmap(bitmap);
    al_destroy_bitmap(bitmap);
    return canvas;
}

// Creates each missing folder along the path in turn: "a/b/c" makes "a", then "a/b", and the call
// after the loop makes "a/b/c". An empty path is refused.
bool asset_make_dir(const char *path)
{
    char buffer[4096];
    int n = std::snprintf(buffer, sizeof buffer, "%s", path);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer)
        return false;
    // Starts at the second character so that the leading slash of an absolute path is not cut to
    // an empty name.
    for (char *p = buffer + 1; *p; p++) {
        if (*p != '/')
            continue;
        *p = '\0';
        if (mkdir(buffer, 0755) != 0 && errno != EEXIST)
            return false;
        *p = '/';
    }
    if (mkdir(buffer, 0755) != 0 && errno != EEXIST)
        return false;
    struct stat info;
    // EEXIST is also reported for an ordinary file of that name, so the final path is checked to
    // be a folder; a link to one counts.
    return stat(buffer, &info) == 0 && S_ISDIR(info.st_mode);
}

bool asset_write_file(const char *path, const void *data, size_t size)
{
    if (!path || !asset_make_parent(path)) {
        std::fprintf(stderr, "nargol-assets: cannot create the folder of %s\n", path ? path : "(null)");
        return false;
    }
    std::FILE *file = std::fopen(path, "wb");
    if (!file) {
        std::perror(path);
        return false;
    }
    // With size 0 the data pointer is not used, and an empty file is written.
    bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
    // Buffered bytes may only reach the disk here, so a failed close counts as a failed write.
    if (std::fclose(file) != 0)
        ok = false;
    if (!ok)
        std::fprintf(stderr, "nargol-assets: cannot write %s\n", path);
    return ok;
}

bool asset_join(char *out, size_t out_size, const char *dir, const char *name)
{
    int n = std::snprintf(out, out_size, "%s/%s", dir, name);
    // snprintf returns the length without the terminator, so a result equal to out_size is already
    // cut short.
    if (n < 0 || static_cast<size_t>(n) >= out_size) {
        std::fprintf(stderr, "nargol-assets: path too long: %s/%s\n", dir, name);
        return false;
    }
    return true;
}

void asset_rng_seed(ASSET_RNG *rng, uint64_t seed)
{
    rng->state = seed;
}

// A SplitMix64 step: the state advances by a fixed odd constant, the shifts and multiplications
// scramble a copy, and the upper 32 bits are returned. Changing any of it alters everything
// generated from a given seed.
uint32_t asset_rng_next(ASSET_RNG *rng)
{
    uint64_t z = (rng->state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
}

float asset_rng_float(ASSET_RNG *rng)
{
    // Keeps 24 bits, which a float holds exactly; the largest result is 16777215 / 16777216, so
    // 1.0 is never returned.
    return (asset_rng_next(rng) >> 8) * (1.0f / 16777216.0f);
}
