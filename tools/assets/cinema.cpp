/*
 * cinema.cpp: the story's two cut-scenes, cinema/intro.cin and
 * cinema/ending.cin, made from the scripts story_intro.txt and
 * story_ending.txt in this folder.
 *
 * A script declares pictures, each drawn by a list of drawing steps on a
 * canvas of its own (shapes, glows, the game's sprites from graphics/,
 * rock silhouettes, light rays...), and then the frames: which pictures a
 * frame shows where, and the one line of dialogue ("Speaker: text") the
 * game prints in its text box along the top of the screen. The file
 * format is documented at the top of each script.
 *
 * The cut-scene file holds, after the "CINMA" header, every picture as an
 * embedded one-frame animation (the "OCDAS" stream, version 1, the PNG
 * image inside), then the frames with their entities. Numbers in it are
 * little-endian; floats are written as the framework reads them: one
 * length byte and the "%f" text.
 *
 * The tool lays the dialogue out with the game's own font and line
 * breaking, and refuses a script whose text would not fit or would cover
 * a picture, so what is checked here is what a player sees. A review sheet
 * of every frame, drawn as the game draws it, goes to the review folder.
 */
#include "tools/assets/assets.h"
#include "tools/assets/draw.h"

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_ttf.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

/* Limits of the game's cut-scene record: what does not fit is refused. */
enum {
    STORY_MAX_PICTURES = 256,
    STORY_MAX_FRAMES = 64,
    STORY_MAX_ENTITIES = 32,
    STORY_MAX_TEXT = 255,   /* bytes of one dialogue text */
    STORY_MAX_SIZE = 640,   /* a picture is at most the screen's size */
};

/* How the game draws the dialogue: font size, box origin, wrap width. */
static const int STORY_FONT_SIZE = 36;
static const float STORY_TEXT_X = 4.0f;
static const float STORY_TEXT_Y = 4.0f;
static const float STORY_TEXT_WIDTH = 632.0f;
static const float STORY_SHADOW = 2.0f;  /* the shadow sits 2 pixels lower */
static const float STORY_TEXT_GAP = 6.0f; /* clear space kept under the text box */
static const int STORY_SCREEN_W = 640;
static const int STORY_SCREEN_H = 480;

enum {
    STORY_ENTITY_TEXT = 0,
    STORY_ENTITY_PICTURE = 1,
};

struct STORY_PICTURE {
    std::string name;
    ASSET_CANVAS *canvas; /* owned */
    int line;             /* where the script declares it */
};

struct STORY_SHOW {
    int picture; /* index into STORY::picture */
    float x, y;  /* top-left corner on the screen; the depth is always 0 */
    int line;
};

struct STORY_FRAME {
    std::vector<STORY_SHOW> show;
    std::string text; /* empty: the frame has no dialogue */
    int line;
};

struct STORY {
    const char *script; /* file name, for messages */
    std::vector<STORY_PICTURE> picture;
    std::vector<STORY_FRAME> frame;
};

/* ---- small helpers ------------------------------------------------------ */

static bool story_read_text(const char *path, std::string &out)
{
    out.clear();
    FILE *file = std::fopen(path, "rb");
    if (!file)
        return false;
    char buffer[8192];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        out.append(buffer, got);
    bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

static bool story_read_bytes(const char *path, std::vector<unsigned char> &out)
{
    std::string text;
    if (!story_read_text(path, text))
        return false;
    out.assign(text.begin(), text.end());
    return true;
}

static void story_destroy(STORY *story)
{
    for (STORY_PICTURE &picture : story->picture)
        asset_destroy_canvas(picture.canvas);
    story->picture.clear();
    story->frame.clear();
}

/* Splits a script line into words (runs of non-blanks). */
static std::vector<std::string> story_words(const std::string &line)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            i++;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            i++;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

/* The reader of one script: words of the current line and error reports
 * naming the file and line. */
struct STORY_READER {
    const char *script;
    int line;
    std::vector<std::string> word;
    bool failed;
};

static void story_error(STORY_READER *reader, const char *what, const std::string &detail = "")
{
    if (!reader->failed)
        std::fprintf(stderr, "nargol-assets: %s:%d: %s%s%s\n", reader->script, reader->line, what,
                     detail.empty() ? "" : ": ", detail.c_str());
    reader->failed = true;
}

static float story_number(STORY_READER *reader, size_t index)
{
    if (index >= reader->word.size()) {
        story_error(reader, "a number is missing", reader->word.empty() ? "" : reader->word[0]);
        return 0.0f;
    }
    const char *text = reader->word[index].c_str();
    char *end = nullptr;
    double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(value)) {
        story_error(reader, "not a number", text);
        return 0.0f;
    }
    return static_cast<float>(value);
}

static int story_int(STORY_READER *reader, size_t index, int low, int high)
{
    float value = story_number(reader, index);
    if (value != std::floor(value) || value < low || value > high) {
        char range[64];
        std::snprintf(range, sizeof range, "%d to %d", low, high);
        story_error(reader, "wants a whole number from", range);
        return low;
    }
    return static_cast<int>(value);
}

static int story_hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* A colour written #rrggbb (opaque) or #rrggbbaa. */
static DRAW_COLOR story_color(STORY_READER *reader, size_t index)
{
    if (index >= reader->word.size()) {
        story_error(reader, "a colour is missing");
        return draw_rgba(1, 1, 1, 1);
    }
    const std::string &text = reader->word[index];
    if ((text.size() != 7 && text.size() != 9) || text[0] != '#') {
        story_error(reader, "a colour is #rrggbb or #rrggbbaa", text);
        return draw_rgba(1, 1, 1, 1);
    }
    float channel[4] = {1, 1, 1, 1};
    for (size_t i = 1, c = 0; i + 1 < text.size(); i += 2, c++) {
        int high = story_hex_digit(text[i]), low = story_hex_digit(text[i + 1]);
        if (high < 0 || low < 0) {
            story_error(reader, "not a colour", text);
            return draw_rgba(1, 1, 1, 1);
        }
        channel[c] = (high * 16 + low) / 255.0f;
    }
    return draw_rgba(channel[0], channel[1], channel[2], channel[3]);
}

static float story_radians(float degrees)
{
    return degrees * static_cast<float>(M_PI) / 180.0f;
}

/* ---- sprites ------------------------------------------------------------ */

/* The game's pictures, read once from <data_dir>/graphics/ (the graphics
 * maker runs first). A missing one is drawn as a grey blob so a partial
 * data folder still gives a cut-scene, and is reported. */
static std::map<std::string, ASSET_CANVAS *> story_sprites;

static ASSET_CANVAS *story_sprite(const char *data_dir, STORY_READER *reader, const std::string &file)
{
    auto found = story_sprites.find(file);
    if (found != story_sprites.end())
        return found->second;
    if (file.find('/') != std::string::npos || file.find("..") != std::string::npos) {
        story_error(reader, "a sprite is a file name in graphics/", file);
        return nullptr;
    }
    char path[4096];
    std::string relative = "graphics/" + file;
    if (!asset_join(path, sizeof path, data_dir, relative.c_str())) {
        story_error(reader, "path too long", file);
        return nullptr;
    }
    ASSET_CANVAS *canvas = asset_load_png(path);
    if (!canvas) {
        std::fprintf(stderr, "nargol-assets: %s:%d: warning: %s is missing, drawn as a placeholder\n",
                     reader->script, reader->line, path);
        canvas = asset_create_canvas(32, 32);
        if (!canvas) {
            story_error(reader, "out of memory");
            return nullptr;
        }
        draw_fill_circle(canvas, 16, 16, 12, draw_rgba(0.5f, 0.5f, 0.55f, 1));
    }
    story_sprites[file] = canvas;
    return canvas;
}

static void story_free_sprites(void)
{
    for (auto &entry : story_sprites)
        asset_destroy_canvas(entry.second);
    story_sprites.clear();
}

/* ---- drawing steps of a picture ------------------------------------------ */

/* A jagged line from (x0, y0) to (x1, y1): lightning, cracks. */
static void story_bolt(ASSET_CANVAS *canvas, float x0, float y0, float x1, float y1, float thickness,
                       uint32_t seed, DRAW_COLOR color)
{
    float dx = x1 - x0, dy = y1 - y0;
    float length = std::sqrt(dx * dx + dy * dy);
    int steps = static_cast<int>(length / 12.0f) + 2;
    std::vector<float> xy;
    for (int i = 0; i <= steps; i++) {
        float t = static_cast<float>(i) / steps;
        float jitter = (i == 0 || i == steps) ? 0.0f : (draw_hash(i, 0, seed) - 0.5f) * 0.35f * length / steps * 3;
        /* Offset across the line's direction. */
        float nx = length > 0 ? -dy / length : 0, ny = length > 0 ? dx / length : 0;
        xy.push_back(x0 + dx * t + nx * jitter);
        xy.push_back(y0 + dy * t + ny * jitter);
    }
    DRAW_MODE old = draw_mode;
    draw_mode = DRAW_ADD;
    draw_polyline(canvas, xy.data(), static_cast<int>(xy.size() / 2), thickness * 3.0f, draw_alpha(color, color.a * 0.25f));
    draw_polyline(canvas, xy.data(), static_cast<int>(xy.size() / 2), thickness, color);
    draw_mode = old;
}

/* Rock across the whole width: an uneven edge about `top` from the top,
 * bumps up to `depth` pixels, filled to the bottom (a floor) or, when
 * `ceiling` is set, to the top, with a faint rim of light along the edge. */
static void story_rocks(ASSET_CANVAS *canvas, float top, float depth, uint32_t seed, DRAW_COLOR color, bool ceiling)
{
    std::vector<float> xy;
    int w = canvas->width;
    for (int x = 0; x <= w; x += 4) {
        float fx = static_cast<float>(x);
        float ridge = top + depth * (draw_fbm(fx / 90.0f, 0.5f, 3, seed) - 0.5f) * 2.0f +
                      depth * 0.25f * (draw_hash(x / 4, 1, seed) - 0.5f);
        xy.push_back(fx);
        xy.push_back(ridge);
    }
    std::vector<float> rim = xy;
    float far = ceiling ? -1.0f : static_cast<float>(canvas->height) + 1;
    xy.push_back(static_cast<float>(w));
    xy.push_back(far);
    xy.push_back(0);
    xy.push_back(far);
    draw_fill_polygon(canvas, xy.data(), static_cast<int>(xy.size() / 2), color);
    DRAW_COLOR light = draw_alpha(draw_scale(color, 2.2f), 0.55f);
    draw_polyline(canvas, rim.data(), static_cast<int>(rim.size() / 2), 1.5f, light);
}

/* Light rays from (x, y): `count` thin wedges about direction `dir`
 * (degrees) within `spread` degrees, each up to `length` long. Additive. */
static void story_rays(ASSET_CANVAS *canvas, float x, float y, float length, float dir, float spread, int count,
                       uint32_t seed, DRAW_COLOR color)
{
    DRAW_MODE old = draw_mode;
    draw_mode = DRAW_ADD;
    for (int i = 0; i < count; i++) {
        float t = count > 1 ? static_cast<float>(i) / (count - 1) - 0.5f : 0.0f;
        float angle = story_radians(dir + spread * t + (draw_hash(i, 2, seed) - 0.5f) * spread / count);
        float reach = length * (0.6f + 0.4f * draw_hash(i, 3, seed));
        float width = 3.0f + 9.0f * draw_hash(i, 4, seed);
        DRAW_COLOR ray = draw_alpha(color, color.a * (0.5f + 0.5f * draw_hash(i, 5, seed)));
        draw_taper(canvas, x, y, width, x + std::cos(angle) * reach, y + std::sin(angle) * reach, 0.5f, ray);
    }
    draw_mode = old;
}

/* Bright points scattered in a circle. Additive. */
static void story_sparks(ASSET_CANVAS *canvas, int count, uint32_t seed, float x, float y, float radius,
                         DRAW_COLOR color)
{
    ASSET_RNG rng;
    asset_rng_seed(&rng, seed);
    for (int i = 0; i < count; i++) {
        float angle = asset_rng_float(&rng) * 2.0f * static_cast<float>(M_PI);
        float r = radius * std::sqrt(asset_rng_float(&rng));
        float size = 0.8f + 1.6f * asset_rng_float(&rng);
        float px = x + std::cos(angle) * r, py = y + std::sin(angle) * r;
        draw_glow(canvas, px, py, size * 3.0f, draw_alpha(color, color.a * 0.5f));
        draw_glow(canvas, px, py, size, color);
    }
}

/* The freed spirits: the game's spirit sprite with a blue glow, scattered
 * over a rectangle, turned and sized a little differently each. */
static void story_spirits(const char *data_dir, STORY_READER *reader, ASSET_CANVAS *canvas, int count,
                          uint32_t seed, float x0, float y0, float x1, float y1, float scale)
{
    ASSET_CANVAS *sprite = story_sprite(data_dir, reader, "spirit0.png");
    ASSET_CANVAS *other = story_sprite(data_dir, reader, "spirit1.png");
    if (!sprite || !other)
        return;
    ASSET_RNG rng;
    asset_rng_seed(&rng, seed);
    for (int i = 0; i < count; i++) {
        float x = x0 + (x1 - x0) * asset_rng_float(&rng);
        float y = y0 + (y1 - y0) * asset_rng_float(&rng);
        float size = scale * (0.7f + 0.6f * asset_rng_float(&rng));
        float turn = asset_rng_float(&rng) * 2.0f * static_cast<float>(M_PI);
        draw_glow(canvas, x, y, 14.0f * size, draw_rgba(0.25f, 0.5f, 1.0f, 0.45f));
        draw_canvas_transformed(canvas, (i & 1) ? other : sprite, x, y, turn, size, draw_rgba(1, 1, 1, 1));
    }
}

/* Fades the picture's alpha to nothing over `edge` pixels at its borders,
 * so a backdrop melts into the game's background instead of ending in a
 * hard box. */
static void story_vignette(ASSET_CANVAS *canvas, float edge)
{
    if (edge <= 0.0f)
        return;
    for (int y = 0; y < canvas->height; y++)
        for (int x = 0; x < canvas->width; x++) {
            float d = std::fmin(std::fmin(x + 0.5f, canvas->width - x - 0.5f),
                                std::fmin(y + 0.5f, canvas->height - y - 0.5f));
            if (d >= edge)
                continue;
            float t = d / edge;
            asset_canvas_at(canvas, x, y)[3] *= t * t * (3.0f - 2.0f * t);
        }
}

/* Runs one drawing step of a picture block. */
static void story_step(const char *data_dir, STORY_READER *reader, ASSET_CANVAS *canvas)
{
    const std::vector<std::string> &w = reader->word;
    const std::string &op = w[0];
    auto want = [&](size_t count) {
        if (w.size() != count) {
            char expected[64];
            std::snprintf(expected, sizeof expected, "%zu values, not %zu", count - 1, w.size() - 1);
            story_error(reader, (op + " wants").c_str(), expected);
            return false;
        }
        return true;
    };
    auto n = [&](size_t i) { return story_number(reader, i); };

    if (op == "mode") {
        static const struct {
            const char *name;
            DRAW_MODE mode;
        } modes[] = {{"blend", DRAW_BLEND}, {"add", DRAW_ADD},         {"atop", DRAW_ATOP},
                     {"behind", DRAW_BEHIND}, {"erase", DRAW_ERASE}, {"replace", DRAW_REPLACE}};
        if (!want(2))
            return;
        for (const auto &mode : modes)
            if (w[1] == mode.name) {
                draw_mode = mode.mode;
                return;
            }
        story_error(reader, "unknown mode", w[1]);
    } else if (op == "clear") {
        if (want(2))
            draw_clear(canvas, story_color(reader, 1));
    } else if (op == "rect") {
        if (want(6))
            draw_fill_rect(canvas, n(1), n(2), n(3), n(4), story_color(reader, 5));
    } else if (op == "circle") {
        if (want(5))
            draw_fill_circle(canvas, n(1), n(2), n(3), story_color(reader, 4));
    } else if (op == "ellipse") {
        if (want(7))
            draw_fill_ellipse(canvas, n(1), n(2), n(3), n(4), story_radians(n(5)), story_color(reader, 6));
    } else if (op == "ring") {
        if (want(6))
            draw_ring(canvas, n(1), n(2), n(3), n(4), story_color(reader, 5));
    } else if (op == "line") {
        if (want(7))
            draw_line(canvas, n(1), n(2), n(3), n(4), n(5), story_color(reader, 6));
    } else if (op == "taper") {
        if (want(8))
            draw_taper(canvas, n(1), n(2), n(3), n(4), n(5), n(6), story_color(reader, 7));
    } else if (op == "polygon") {
        /* polygon COLOR X Y X Y ... */
        if (w.size() < 8 || (w.size() - 2) % 2 != 0) {
            story_error(reader, "polygon wants a colour and at least three x y pairs");
            return;
        }
        std::vector<float> xy;
        for (size_t i = 2; i < w.size(); i++)
            xy.push_back(n(i));
        draw_fill_polygon(canvas, xy.data(), static_cast<int>(xy.size() / 2), story_color(reader, 1));
    } else if (op == "glow") {
        if (want(5))
            draw_glow(canvas, n(1), n(2), n(3), story_color(reader, 4));
    } else if (op == "gradient") {
        if (want(7))
            draw_linear_gradient(canvas, n(1), n(2), n(3), n(4), story_color(reader, 5), story_color(reader, 6));
    } else if (op == "radial") {
        if (want(6))
            draw_radial_gradient(canvas, n(1), n(2), n(3), story_color(reader, 4), story_color(reader, 5));
    } else if (op == "outline") {
        if (want(3))
            draw_outline(canvas, n(1), story_color(reader, 2));
    } else if (op == "blur") {
        if (want(2))
            draw_blur(canvas, story_int(reader, 1, 1, 32));
    } else if (op == "fade") {
        if (want(2))
            draw_fade(canvas, n(1));
    } else if (op == "vignette") {
        if (want(2))
            story_vignette(canvas, n(1));
    } else if (op == "sprite") {
        /* sprite FILE X Y SCALE TURN [TINT]: centred on (X, Y), like the game
         * draws a rotated sprite, smoothly scaled. */
        if (w.size() != 6 && w.size() != 7) {
            story_error(reader, "sprite wants FILE X Y SCALE TURN [TINT]");
            return;
        }
        ASSET_CANVAS *sprite = story_sprite(data_dir, reader, w[1]);
        DRAW_COLOR tint = w.size() == 7 ? story_color(reader, 6) : draw_rgba(1, 1, 1, 1);
        float scale = n(4);
        if (sprite && scale > 0.0f)
            draw_canvas_transformed(canvas, sprite, n(2), n(3), story_radians(n(5)), scale, tint);
        else if (scale <= 0.0f)
            story_error(reader, "a sprite's scale must be positive");
    } else if (op == "pixels") {
        /* pixels FILE X Y SCALE: top-left at (X, Y), every pixel a block. */
        if (!want(5))
            return;
        ASSET_CANVAS *sprite = story_sprite(data_dir, reader, w[1]);
        int scale = story_int(reader, 4, 1, 16);
        if (sprite)
            draw_canvas(canvas, sprite, static_cast<int>(n(2)), static_cast<int>(n(3)), scale);
    } else if (op == "spirits") {
        if (want(8))
            story_spirits(data_dir, reader, canvas, story_int(reader, 1, 0, 500), story_int(reader, 2, 0, 1 << 30),
                          n(3), n(4), n(5), n(6), n(7));
    } else if (op == "sparks") {
        if (want(7))
            story_sparks(canvas, story_int(reader, 1, 0, 2000), story_int(reader, 2, 0, 1 << 30), n(3), n(4), n(5),
                         story_color(reader, 6));
    } else if (op == "rays") {
        if (want(9))
            story_rays(canvas, n(1), n(2), n(3), n(4), n(5), story_int(reader, 6, 1, 200),
                       story_int(reader, 7, 0, 1 << 30), story_color(reader, 8));
    } else if (op == "bolt") {
        if (want(8))
            story_bolt(canvas, n(1), n(2), n(3), n(4), n(5), story_int(reader, 6, 0, 1 << 30),
                       story_color(reader, 7));
    } else if (op == "rocks" || op == "ceiling") {
        if (want(5))
            story_rocks(canvas, n(1), n(2), story_int(reader, 3, 0, 1 << 30), story_color(reader, 4),
                        op == "ceiling");
    } else {
        story_error(reader, "unknown drawing step", op);
    }
}

/* ---- the script ---------------------------------------------------------- */

static int story_find_picture(const STORY *story, const std::string &name)
{
    for (size_t i = 0; i < story->picture.size(); i++)
        if (story->picture[i].name == name)
            return static_cast<int>(i);
    return -1;
}

/* True when the text has the form "Speaker: words": a name without a
 * colon, then a colon and a space, then something to say. */
static bool story_is_dialogue(const std::string &text)
{
    size_t colon = text.find(": ");
    if (colon == std::string::npos || colon == 0 || text.find(':') != colon)
        return false;
    return text.find_first_not_of(' ', colon + 2) != std::string::npos && text[0] != ' ';
}

static bool story_parse(const char *data_dir, const char *path, const char *script, STORY *story)
{
    std::string text;
    if (!story_read_text(path, text)) {
        std::fprintf(stderr, "nargol-assets: cannot read the story script %s\n", path);
        return false;
    }
    story->script = script;
    STORY_READER reader = {script, 0, {}, false};
    ASSET_CANVAS *drawing = nullptr; /* the picture block being read */
    size_t start = 0;
    while (start < text.size() && !reader.failed) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        reader.line++;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        reader.word = story_words(line);
        if (reader.word.empty() || reader.word[0][0] == '#')
            continue;
        const std::string &key = reader.word[0];

        if (drawing) {
            if (key == "end") {
                if (reader.word.size() != 1)
                    story_error(&reader, "end stands alone");
                draw_mode = DRAW_BLEND;
                drawing = nullptr;
            } else {
                story_step(data_dir, &reader, drawing);
            }
            continue;
        }
        if (key == "picture") {
            /* picture NAME WIDTH HEIGHT, then steps up to "end". */
            if (reader.word.size() != 4) {
                story_error(&reader, "picture wants NAME WIDTH HEIGHT");
                break;
            }
            if (story_find_picture(story, reader.word[1]) >= 0) {
                story_error(&reader, "a picture of this name exists already", reader.word[1]);
                break;
            }
            if (story->picture.size() >= STORY_MAX_PICTURES) {
                story_error(&reader, "too many pictures (the game holds 256)");
                break;
            }
            int width = story_int(&reader, 2, 1, STORY_MAX_SIZE);
            int height = story_int(&reader, 3, 1, STORY_MAX_SIZE);
            ASSET_CANVAS *canvas = reader.failed ? nullptr : asset_create_canvas(width, height);
            if (!canvas) {
                story_error(&reader, "cannot make the picture", reader.word[1]);
                break;
            }
            story->picture.push_back({reader.word[1], canvas, reader.line});
            draw_mode = DRAW_BLEND;
            drawing = canvas;
        } else if (key == "frame") {
            if (reader.word.size() != 1)
                story_error(&reader, "frame stands alone");
            if (story->frame.size() >= STORY_MAX_FRAMES)
                story_error(&reader, "too many frames (the game holds 64)");
            story->frame.push_back({{}, "", reader.line});
        } else if (key == "show") {
            /* show NAME X Y [Z]: the picture's top-left corner on the screen. */
            if (story->frame.empty()) {
                story_error(&reader, "show before the first frame");
                break;
            }
            if (reader.word.size() != 4) {
                /* The game draws a picture through its depth projection, so
                 * any depth but 0 would move and scale it away from where
                 * the layout check and the review put it. */
                story_error(&reader, "show wants NAME X Y (pictures are drawn at depth 0)");
                break;
            }
            int picture = story_find_picture(story, reader.word[1]);
            if (picture < 0) {
                story_error(&reader, "no picture of this name", reader.word[1]);
                break;
            }
            STORY_FRAME &frame = story->frame.back();
            if (frame.show.size() + (frame.text.empty() ? 0 : 1) >= STORY_MAX_ENTITIES) {
                story_error(&reader, "too many things in one frame (the game holds 32)");
                break;
            }
            frame.show.push_back({picture, story_number(&reader, 2), story_number(&reader, 3), reader.line});
        } else if (key == "say") {
            /* say Speaker: text -- the rest of the line, as written. */
            if (story->frame.empty()) {
                story_error(&reader, "say before the first frame");
                break;
            }
            STORY_FRAME &frame = story->frame.back();
            if (!frame.text.empty()) {
                /* The game prints every text of a frame at the same place. */
                story_error(&reader, "one line of dialogue per frame");
                break;
            }
            size_t at = line.find("say") + 3;
            size_t first = line.find_first_not_of(" \t", at);
            size_t last = line.find_last_not_of(" \t");
            std::string said = first == std::string::npos ? "" : line.substr(first, last - first + 1);
            if (!story_is_dialogue(said)) {
                story_error(&reader, "dialogue is written \"Speaker: text\"", said);
                break;
            }
            if (said.size() > STORY_MAX_TEXT) {
                story_error(&reader, "dialogue longer than 255 bytes");
                break;
            }
            if (frame.show.size() + 1 > STORY_MAX_ENTITIES) {
                story_error(&reader, "too many things in one frame (the game holds 32)");
                break;
            }
            frame.text = said;
        } else {
            story_error(&reader, "unknown line", key);
        }
    }
    draw_mode = DRAW_BLEND;
    if (!reader.failed && drawing)
        story_error(&reader, "the last picture has no end");
    if (!reader.failed && story->frame.empty())
        story_error(&reader, "the story has no frame");
    return !reader.failed;
}

/* ---- dialogue layout ----------------------------------------------------- */

/* The width of the label the game indents continuation lines by: the text
 * up to and including the first colon followed by a space, and that space. */
static float story_label_width(ALLEGRO_FONT *font, const std::string &text)
{
    size_t colon = text.find(": ");
    std::string label = colon == std::string::npos ? text : text.substr(0, colon + 2);
    return static_cast<float>(al_get_text_width(font, label.c_str()));
}

/* Breaks a text into lines the way the game does: characters are added
 * one at a time; when the line grows wider than the limit it is cut at its
 * last space and the word that did not fit starts the next line, whose
 * limit is the width less the tab. False when a word alone is wider than
 * the limit (the game could not place it). */
static bool story_wrap(ALLEGRO_FONT *font, float width, float tab, const std::string &text,
                       std::vector<std::string> &lines)
{
    lines.clear();
    if (text.empty())
        return true;
    float limit = width;
    std::string building;
    long space = -1; /* position in `building` of the last space seen */
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        building.push_back(c);
        if (c == '\n') {
            lines.push_back(building);
            building.clear();
            space = -1;
            limit = width - tab;
            i++;
            continue;
        }
        long candidate = c == ' ' ? static_cast<long>(building.size()) - 1 : space;
        if (al_get_text_width(font, building.c_str()) <= limit) {
            if (c == ' ')
                space = candidate;
            i++;
            continue;
        }
        if (candidate <= 0)
            return false;
        size_t dropped = building.size() - static_cast<size_t>(candidate); /* candidate and after */
        lines.push_back(building.substr(0, static_cast<size_t>(candidate)));
        building.clear();
        space = -1;
        limit = width - tab;
        /* A space that overflowed is skipped; otherwise the word after the
         * cut begins the new line. */
        i = c == ' ' ? i + 1 : i - dropped + 2;
    }
    lines.push_back(building);
    return true;
}

/* Checks that each frame's dialogue fits the text box and that no
 * picture of the frame lies under the box or off the screen. */
static bool story_check_layout(const STORY *story, ALLEGRO_FONT *font)
{
    float line_height = static_cast<float>(al_get_font_line_height(font));
    for (size_t f = 0; f < story->frame.size(); f++) {
        const STORY_FRAME &frame = story->frame[f];
        float box_bottom = 0.0f;
        if (!frame.text.empty()) {
            std::vector<std::string> lines;
            if (!story_wrap(font, STORY_TEXT_WIDTH, story_label_width(font, frame.text), frame.text, lines)) {
                std::fprintf(stderr, "nargol-assets: %s:%d: a word of the dialogue is wider than the text box\n",
                             story->script, frame.line);
                return false;
            }
            box_bottom = STORY_TEXT_Y + STORY_SHADOW + lines.size() * line_height + STORY_TEXT_GAP;
        }
        for (const STORY_SHOW &show : frame.show) {
            const ASSET_CANVAS *canvas = story->picture[show.picture].canvas;
            if (show.x < 0 || show.y < 0 || show.x + canvas->width > STORY_SCREEN_W ||
                show.y + canvas->height > STORY_SCREEN_H) {
                std::fprintf(stderr, "nargol-assets: %s:%d: picture %s reaches off the 640x480 screen\n",
                             story->script, show.line, story->picture[show.picture].name.c_str());
                return false;
            }
            if (show.y < box_bottom) {
                std::fprintf(stderr,
                             "nargol-assets: %s:%d: picture %s starts at y %.0f, under the dialogue, which "
                             "needs the screen down to y %.0f\n",
                             story->script, show.line, story->picture[show.picture].name.c_str(), show.y,
                             std::ceil(box_bottom));
                return false;
            }
        }
    }
    return true;
}

/* ---- the file ------------------------------------------------------------ */

static void story_put8(std::vector<unsigned char> &out, int value)
{
    out.push_back(static_cast<unsigned char>(value & 0xff));
}

static void story_put16(std::vector<unsigned char> &out, int value)
{
    story_put8(out, value);
    story_put8(out, value >> 8);
}

static void story_put32(std::vector<unsigned char> &out, int32_t value)
{
    uint32_t bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<unsigned char>(bits >> (8 * i)));
}

/* A float as the framework reads it: a length byte and the "%f" text. */
static void story_put_float(std::vector<unsigned char> &out, float value)
{
    char text[64];
    int n = std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
    if (n < 0 || n >= static_cast<int>(sizeof text))
        n = std::snprintf(text, sizeof text, "0.000000");
    story_put8(out, n);
    out.insert(out.end(), text, text + n);
}

/* One picture as an animation stream of version 1: one embedded PNG, one
 * frame at the origin at the picture's size, shown for one tick. */
static void story_put_animation(std::vector<unsigned char> &out, const std::vector<unsigned char> &png, int width,
                                int height)
{
    static const char magic[11] = {'O', 'C', 'D', 'A', 'S', 0, 0, 0, 0, 0, 0};
    out.insert(out.end(), magic, magic + sizeof magic);
    story_put8(out, 1);  /* version */
    story_put16(out, 1); /* pictures */
    story_put32(out, static_cast<int32_t>(png.size()));
    out.insert(out.end(), png.begin(), png.end());
    story_put16(out, 1); /* frames */
    story_put16(out, 0); /* picture 0 */
    story_put_float(out, 0.0f); /* x */
    story_put_float(out, 0.0f); /* y */
    story_put_float(out, 0.0f); /* z */
    story_put_float(out, static_cast<float>(width));
    story_put_float(out, static_cast<float>(height));
    story_put_float(out, 0.0f); /* angle */
    story_put32(out, 1);        /* ticks */
    story_put32(out, 0);        /* frame flags */
    story_put32(out, 0);        /* animation flags */
}

/* Writes every picture as a PNG under the review folder (worth a look on
 * its own) and builds the cut-scene file from those images. */
static bool story_write(const STORY *story, const char *name, const char *cin_path, const char *review_dir)
{
    std::vector<unsigned char> out;
    static const char header[16] = {'C', 'I', 'N', 'M', 'A'};
    out.insert(out.end(), header, header + sizeof header);
    story_put16(out, static_cast<int>(story->picture.size()));
    for (const STORY_PICTURE &picture : story->picture) {
        char path[4096];
        std::string relative = std::string("cinema/") + name + "_" + picture.name + ".png";
        std::vector<unsigned char> png;
        if (!asset_join(path, sizeof path, review_dir, relative.c_str()) || !asset_save_png(picture.canvas, path) ||
            !story_read_bytes(path, png) || png.empty()) {
            std::fprintf(stderr, "nargol-assets: cannot make the image of picture %s\n", picture.name.c_str());
            return false;
        }
        story_put_animation(out, png, picture.canvas->width, picture.canvas->height);
    }
    story_put16(out, static_cast<int>(story->frame.size()));
    for (const STORY_FRAME &frame : story->frame) {
        int entities = static_cast<int>(frame.show.size()) + (frame.text.empty() ? 0 : 1);
        story_put16(out, entities);
        for (const STORY_SHOW &show : frame.show) {
            story_put8(out, STORY_ENTITY_PICTURE);
            story_put16(out, show.picture);
            story_put_float(out, show.x);
            story_put_float(out, show.y);
            story_put_float(out, 0.0f); /* z */
            story_put_float(out, 0.0f); /* spare_1 */
            story_put_float(out, 0.0f); /* spare_2 */
            story_put16(out, 0);        /* no text */
        }
        if (!frame.text.empty()) {
            /* Texts go last, where the game puts them anyway. */
            story_put8(out, STORY_ENTITY_TEXT);
            story_put16(out, 0);
            for (int i = 0; i < 5; i++)
                story_put_float(out, 0.0f);
            story_put16(out, static_cast<int>(frame.text.size()));
            out.insert(out.end(), frame.text.begin(), frame.text.end());
        }
        story_put16(out, 0); /* the frame's spare */
    }
    return asset_write_file(cin_path, out.data(), out.size());
}

/* ---- review -------------------------------------------------------------- */

/* Draws one frame as the game does: the background, the pictures at their
 * places, the dialogue with its shadow in the box along the top. */
static void story_draw_frame(const STORY *story, const STORY_FRAME &frame, ALLEGRO_BITMAP *background,
                             const std::vector<ALLEGRO_BITMAP *> &pictures, ALLEGRO_FONT *font)
{
    if (background)
        al_draw_bitmap(background, 0, 0, 0);
    else
        al_clear_to_color(al_map_rgb(10, 8, 16));
    for (const STORY_SHOW &show : frame.show)
        if (pictures[show.picture])
            al_draw_bitmap(pictures[show.picture], show.x, show.y, 0);
    (void)story;
    if (frame.text.empty())
        return;
    std::vector<std::string> lines;
    float tab = story_label_width(font, frame.text);
    if (!story_wrap(font, STORY_TEXT_WIDTH, tab, frame.text, lines))
        return;
    float h = static_cast<float>(al_get_font_line_height(font));
    for (int pass = 0; pass < 2; pass++) {
        ALLEGRO_COLOR color = pass == 0 ? al_map_rgba_f(0, 0, 0, 0.8f) : al_map_rgba_f(1, 1, 1, 1);
        float x = pass == 0 ? 6.0f : 4.0f, y = pass == 0 ? 6.0f : 4.0f;
        for (size_t i = 0; i < lines.size(); i++)
            al_draw_text(font, color, i == 0 ? x : x + tab, y + i * h, 0, lines[i].c_str());
    }
}

/* Whether the review also keeps every frame at full size (cinema/NAME_frameNN.png):
 * handy when working on a scene, but PNG encoding makes the tool slower. */
static const bool STORY_REVIEW_FULL_FRAMES = false;

/* The review sheet: every frame at half size with its dialogue under it. */
static bool story_review(const STORY *story, const char *name, const char *data_dir, const char *review_dir,
                         ALLEGRO_FONT *font)
{
    char path[4096];
    ALLEGRO_BITMAP *background = nullptr;
    if (asset_join(path, sizeof path, data_dir, "graphics/bg00.png"))
        background = al_load_bitmap(path);
    std::vector<ALLEGRO_BITMAP *> pictures;
    for (const STORY_PICTURE &picture : story->picture) {
        std::string relative = std::string("cinema/") + name + "_" + picture.name + ".png";
        pictures.push_back(asset_join(path, sizeof path, review_dir, relative.c_str()) ? al_load_bitmap(path)
                                                                                       : nullptr);
    }
    ALLEGRO_FONT *small = nullptr;
    if (asset_join(path, sizeof path, data_dir, "fonts/isle_of_the_dead.ttf"))
        small = al_load_ttf_font(path, 16, 0);

    const int columns = 2, cell_w = 330, cell_h = 240 + 64, margin = 10;
    int frames = static_cast<int>(story->frame.size());
    int rows = (frames + columns - 1) / columns;
    ALLEGRO_BITMAP *sheet = al_create_bitmap(margin + columns * cell_w, 34 + rows * cell_h);
    ALLEGRO_BITMAP *screen = al_create_bitmap(STORY_SCREEN_W, STORY_SCREEN_H);
    bool ok = sheet && screen && small;
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER);
    if (ok) {
        al_set_target_bitmap(sheet);
        al_clear_to_color(al_map_rgb(32, 32, 36));
        al_draw_textf(small, al_map_rgb(255, 255, 255), margin, 8, 0, "%s: %d frames, %zu pictures", name, frames,
                      story->picture.size());
    }
    for (int f = 0; ok && f < frames; f++) {
        const STORY_FRAME &frame = story->frame[f];
        al_set_target_bitmap(screen);
        story_draw_frame(story, frame, background, pictures, font);
        if (STORY_REVIEW_FULL_FRAMES) {
            char relative[256];
            std::snprintf(relative, sizeof relative, "cinema/%s_frame%02d.png", name, f + 1);
            if (asset_join(path, sizeof path, review_dir, relative))
                al_save_bitmap(path, screen);
        }
        al_set_target_bitmap(sheet);
        float x = static_cast<float>(margin + (f % columns) * cell_w);
        float y = static_cast<float>(34 + (f / columns) * cell_h);
        al_draw_scaled_bitmap(screen, 0, 0, STORY_SCREEN_W, STORY_SCREEN_H, x, y, 320, 240, 0);
        char label[300];
        std::snprintf(label, sizeof label, "%d. %s", f + 1, frame.text.empty() ? "(no dialogue)" : frame.text.c_str());
        al_draw_multiline_text(small, al_map_rgb(230, 230, 230), x, y + 244, 320,
                               static_cast<float>(al_get_font_line_height(small)), 0, label);
    }
    al_restore_state(&state);
    if (ok) {
        std::string relative = std::string("cinema_") + name + ".png";
        ok = asset_join(path, sizeof path, review_dir, relative.c_str()) && al_save_bitmap(path, sheet);
    }
    if (!ok)
        std::fprintf(stderr, "nargol-assets: cannot write the review sheet of the %s cut-scene\n", name);
    al_destroy_bitmap(screen);
    al_destroy_bitmap(sheet);
    if (small)
        al_destroy_font(small);
    for (ALLEGRO_BITMAP *picture : pictures)
        if (picture)
            al_destroy_bitmap(picture);
    if (background)
        al_destroy_bitmap(background);
    return ok;
}

/* ---- the maker ----------------------------------------------------------- */

static bool story_make(const char *name, const char *data_dir, const char *review_dir, ALLEGRO_FONT *font)
{
    char script[256], script_path[4096], cin_relative[256], cin_path[4096];
    std::snprintf(script, sizeof script, "story_%s.txt", name);
    /* The scripts live beside this file; NARGOL_STORY_DIR names another
     * folder of scripts (the tests use it to feed scripts of their own). */
    const char *script_dir = std::getenv("NARGOL_STORY_DIR");
    if (!script_dir || !*script_dir)
        script_dir = NARGOL_SOURCE_DIR "/tools/assets";
    int length = std::snprintf(script_path, sizeof script_path, "%s/%s", script_dir, script);
    if (length < 0 || length >= static_cast<int>(sizeof script_path)) {
        std::fprintf(stderr, "nargol-assets: the path of the story script %s is too long\n", script);
        return false;
    }
    std::snprintf(cin_relative, sizeof cin_relative, "cinema/%s.cin", name);
    if (!asset_join(cin_path, sizeof cin_path, data_dir, cin_relative))
        return false;
    STORY story;
    story.script = script;
    bool ok = story_parse(data_dir, script_path, script, &story) && story_check_layout(&story, font) &&
              story_write(&story, name, cin_path, review_dir) && story_review(&story, name, data_dir, review_dir, font);
    story_destroy(&story);
    return ok;
}

bool cinema_make(const char *data_dir, const char *review_dir)
{
    char font_path[4096];
    if (!asset_join(font_path, sizeof font_path, data_dir, "fonts/isle_of_the_dead.ttf"))
        return false;
    if (!al_init_font_addon() || !al_init_ttf_addon()) {
        std::fprintf(stderr, "nargol-assets: cannot start Allegro's font add-ons\n");
        return false;
    }
    /* The dialogue font the game uses, to lay the text out as it will. */
    ALLEGRO_FONT *font = al_load_ttf_font(font_path, STORY_FONT_SIZE, 0);
    if (!font) {
        std::fprintf(stderr, "nargol-assets: the cut-scenes need the font %s\n", font_path);
        return false;
    }
    bool ok = story_make("intro", data_dir, review_dir, font) && story_make("ending", data_dir, review_dir, font);
    al_destroy_font(font);
    story_free_sprites();
    return ok;
}
