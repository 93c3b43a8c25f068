/*
 * cinema.cpp -- the story cut-scenes: reading ".cin" files (their pictures
 * are embedded animation streams), stepping through the frames, drawing the
 * pictures and the dialogue, and the line breaking that the title screen
 * uses for its paragraphs as well.
 *
 * The reader trusts nothing in the file: every count and length is checked
 * against the record's tables before anything is stored, and a file that
 * does not fit is refused whole, with everything it had loaded freed (its
 * pictures' records in the resource manager included).
 */
#include "game/nargol.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

/* ------------------------------------------------------------------------
 * Reading
 * ---------------------------------------------------------------------- */

static const char CINEMA_MAGIC[5] = {'C', 'I', 'N', 'M', 'A'};
#define CINEMA_HEADER_SIZE 16

static bool cinema_read16(ALLEGRO_FILE *stream, int32_t *out)
{
    unsigned char b[2];
    if (al_fread(stream, b, 2) != 2)
        return false;
    *out = static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8)));
    return true;
}

/* A float in the data files' text encoding; false when the file ended
 * inside it. */
static bool cinema_read_float(ALLEGRO_FILE *stream, float *out)
{
    *out = kaf_fread_float(stream);
    return !al_feof(stream) && !al_ferror(stream);
}

static bool cinema_read_entity(ALLEGRO_FILE *stream, CINEMA_ENTITY *entity)
{
    int type = al_fgetc(stream);
    if (type == EOF)
        return false;
    entity->type = type;
    if (!cinema_read16(stream, &entity->index))
        return false;
    float *value[5] = {&entity->x, &entity->y, &entity->z, &entity->spare_1, &entity->spare_2};
    for (float *v : value)
        if (!cinema_read_float(stream, v))
            return false;
    memset(entity->text, 0, sizeof entity->text);
    int32_t length;
    if (!cinema_read16(stream, &length))
        return false;
    /* The text and its terminator must fit the field. */
    if (length < 0 || length >= CINEMA_TEXT_SIZE)
        return false;
    return al_fread(stream, entity->text, static_cast<size_t>(length)) ==
           static_cast<size_t>(length);
}

static bool cinema_read_frames(ALLEGRO_FILE *stream, CINEMA *cin)
{
    int32_t frames;
    if (!cinema_read16(stream, &frames))
        return false;
    if (frames > CINEMA_FRAMES)
        return false;
    for (int32_t f = 0; f < frames; f++) {
        CINEMA_FRAME *frame = &cin->frame[f];
        int32_t entities;
        if (!cinema_read16(stream, &entities))
            return false;
        if (entities > CINEMA_ENTITIES)
            return false;
        if (entities < 0)
            entities = 0;
        for (int32_t e = 0; e < entities; e++)
            if (!cinema_read_entity(stream, &frame->entity[e]))
                return false;
        frame->entities = entities;
        if (!cinema_read16(stream, &frame->spare))
            return false;
        cin->frames = f + 1;
    }
    return true;
}

static void cinema_free_animations(CINEMA *cin)
{
    for (int i = 0; i < cin->animations; i++) {
        kaf_destroy_animation(cin->animation[i]);
        cin->animation[i] = nullptr;
    }
    cin->animations = 0;
}

CINEMA *cinema_load_f(ALLEGRO_FILE *stream, const char *file_name)
{
    if (!stream || !file_name)
        return nullptr;
    char header[CINEMA_HEADER_SIZE];
    if (al_fread(stream, header, sizeof header) != sizeof header ||
        memcmp(header, CINEMA_MAGIC, sizeof CINEMA_MAGIC) != 0)
        return nullptr;
    CINEMA *cin = static_cast<CINEMA *>(calloc(1, sizeof(CINEMA)));
    if (!cin)
        return nullptr;
    int32_t animations;
    bool ok = cinema_read16(stream, &animations) && animations <= CINEMA_ANIMATIONS;
    for (int32_t i = 0; ok && i < animations; i++) {
        /* A picture that does not load leaves its entry empty; entities
         * showing it are skipped when drawing. */
        cin->animation[i] = kaf_load_animation_f(stream, file_name);
        cin->animations = i + 1;
        if (al_feof(stream) || al_ferror(stream))
            ok = false;
    }
    ok = ok && cinema_read_frames(stream, cin);
    if (!ok) {
        cinema_free_animations(cin);
        free(cin);
        return nullptr;
    }
    fix_cinema(cin);
    return cin;
}

void fix_cinema(CINEMA *cin)
{
    if (!cin)
        return;
    static CINEMA_ENTITY texts[CINEMA_ENTITIES];
    for (int f = 0; f < cin->frames; f++) {
        CINEMA_FRAME *frame = &cin->frame[f];
        int kept = 0;
        int moved = 0;
        for (int e = 0; e < frame->entities; e++) {
            if (frame->entity[e].type == CINEMA_ENTITY_TEXT)
                texts[moved++] = frame->entity[e];
            else
                frame->entity[kept++] = frame->entity[e];
        }
        for (int t = 0; t < moved; t++)
            frame->entity[kept + t] = texts[t];
    }
}

CINEMA *load_cinema(const char *file_name)
{
    if (!file_name)
        return nullptr;
    ALLEGRO_FILE *stream = al_fopen(file_name, "rb");
    if (!stream)
        return nullptr;
    CINEMA *cin = cinema_load_f(stream, file_name);
    al_fclose(stream);
    if (!cin)
        return nullptr;
    kaf_load_resource(reinterpret_cast<void **>(&cin->background), KAF_RESOURCE_TYPE_BITMAP,
                      "data/graphics/bg00.png", 0, 0, 0);
    kaf_load_resource(reinterpret_cast<void **>(&cin->font), KAF_RESOURCE_TYPE_FONT,
                      "data/fonts/isle_of_the_dead.ttf", 36, 0, 0);
    if (!cin->background || !cin->font) {
        destroy_cinema(cin);
        return nullptr;
    }
    return cin;
}

void destroy_cinema(CINEMA *cin)
{
    if (!cin)
        return;
    cinema_free_animations(cin);
    if (cin->font)
        kaf_destroy_resource(cin->font);
    if (cin->background)
        kaf_destroy_resource(cin->background);
    free(cin);
}

/* ------------------------------------------------------------------------
 * Playing
 * ---------------------------------------------------------------------- */

void cinema_logic(CINEMA *cin)
{
    if (!cin)
        return;
    /* The Space or Enter press that started the cut-scene (choosing "View
     * Story", or a key held through the end of the story) is still marked
     * down on its first tick; it must not also skip the first frame. */
    if (cin->position == 0 && cin->tick == 0) {
        kaf_key[CINEMA_KEY_SPACE] = false;
        kaf_key[CINEMA_KEY_ENTER] = false;
    }
    if (kaf_key[CINEMA_KEY_ESCAPE]) {
        kaf_key[CINEMA_KEY_ESCAPE] = false;
        cin->position = cin->frames;
    }
    cin->tick++;
    bool pointer = title_touched() || title_joystick_button_pressed();
    if (kaf_key[CINEMA_KEY_SPACE] || kaf_key[CINEMA_KEY_ENTER] ||
        (pointer && !cinema_press_held) || cin->tick > CINEMA_FRAME_TICKS) {
        cin->position++;
        kaf_key[CINEMA_KEY_SPACE] = false;
        kaf_key[CINEMA_KEY_ENTER] = false;
        cinema_press_held = true;
        cin->tick = 0;
    }
    if (!title_touched() && !title_joystick_button_pressed())
        cinema_press_held = false;
}

/* Width of the speaker's label at the start of a text: up to and including
 * the first ": " (the whole text when there is none). */
static float cinema_label_width(ALLEGRO_FONT *text_font, const char *text)
{
    const char *colon = strstr(text, ": ");
    size_t length = colon ? static_cast<size_t>(colon - text) + 2 : strlen(text);
    ALLEGRO_USTR_INFO info;
    const ALLEGRO_USTR *label = al_ref_buffer(&info, text, length);
    return static_cast<float>(al_get_ustr_width(text_font, label));
}

void cinema_render(CINEMA *cin)
{
    if (!cin || cin->position < 0 || cin->position >= cin->frames)
        return;
    const CINEMA_FRAME *frame = &cin->frame[cin->position];
    ALLEGRO_COLOR white = al_map_rgba_f(1, 1, 1, 1);
    float top = kaf_default_view ? kaf_default_view->top : 0.0f;
    for (int e = 0; e < frame->entities; e++) {
        const CINEMA_ENTITY *entity = &frame->entity[e];
        if (entity->type == CINEMA_ENTITY_ANIMATION) {
            if (entity->index >= 0 && entity->index < cin->animations &&
                cin->animation[entity->index])
                kaf_draw_animation(cin->animation[entity->index], white, 0, entity->x, entity->y,
                                   entity->z, 0);
        } else if (entity->type == CINEMA_ENTITY_TEXT && cin->font) {
            float tab = cinema_label_width(cin->font, entity->text);
            cinema_draw_text(cin->font, al_map_rgba_f(0, 0, 0, 0.8f), 6, top + 6, 0, 632, tab, 0,
                             entity->text);
            cinema_draw_text(cin->font, white, 4, top + 4, 0, 632, tab, 0, entity->text);
        }
    }
}

/* ------------------------------------------------------------------------
 * Text
 * ---------------------------------------------------------------------- */

void cinema_draw_text(ALLEGRO_FONT *text_font, ALLEGRO_COLOR color, float x, float y, float z,
                      float width, float tab, int flags, const char *text)
{
    if (!text_font || !text || !text[0])
        return;
    bool held = al_is_bitmap_drawing_held();
    if (!held)
        al_hold_bitmap_drawing(true);
    if (width > 0) {
        /* Big enough to keep off the stack of a deep caller. */
        static TEXT_LINE_DATA data;
        cinema_create_text_line_data(&data, text_font, width, tab, text);
        cinema_draw_text_lines(&data, color, x, y, z);
    } else {
        /* A line kept with its line feed is drawn without it. */
        size_t length = strlen(text);
        if (length > 0 && text[length - 1] == '\n')
            length--;
        ALLEGRO_USTR_INFO info;
        al_draw_ustr(text_font, color, x, y, 0, al_ref_buffer(&info, text, length));
    }
    if (!held)
        al_hold_bitmap_drawing(false);
}

static float cinema_text_width(ALLEGRO_FONT *text_font, const char *text, size_t length)
{
    ALLEGRO_USTR_INFO info;
    return static_cast<float>(al_get_ustr_width(text_font, al_ref_buffer(&info, text, length)));
}

/* Stores the first `length` bytes of `text` as the next line; false once
 * every line is taken. */
static bool cinema_add_line(TEXT_LINE_DATA *data, const char *text, size_t length)
{
    if (data->lines >= TEXT_LINES)
        return false;
    if (length >= CINEMA_TEXT_SIZE)
        length = CINEMA_TEXT_SIZE - 1;
    memcpy(data->line[data->lines], text, length);
    data->line[data->lines][length] = '\0';
    data->lines++;
    return true;
}

void cinema_create_text_line_data(TEXT_LINE_DATA *data, ALLEGRO_FONT *text_font, float width,
                                  float tab, const char *text)
{
    if (!data)
        return;
    data->lines = 0;
    data->tab = tab;
    data->font = text_font;
    data->line[0][0] = '\0';
    if (!text_font || !text || !text[0])
        return;

    float limit = width;
    char building[CINEMA_TEXT_SIZE]; /* the line being built */
    size_t used = 0;
    long space = -1;            /* last space in `building`, -1 none */
    size_t space_source = 0;    /* where in `text` that space was */
    size_t i = 0;
    size_t length = strlen(text);
    while (i < length) {
        size_t n = shell_utf8_length(static_cast<unsigned char>(text[i]));
        if (i + n > length)
            n = length - i;
        /* A line never outgrows its buffer: a full one counts as too wide. */
        bool full = used + n > CINEMA_TEXT_SIZE - 1;
        if (!full) {
            memcpy(building + used, text + i, n);
            used += n;
        }
        char c = text[i];
        if (!full && c == '\n') {
            if (!cinema_add_line(data, building, used))
                return;
            used = 0;
            space = -1;
            limit = width - tab;
            i += n;
            continue;
        }
        long candidate = c == ' ' && !full ? static_cast<long>(used - 1) : space;
        if (!full && cinema_text_width(text_font, building, used) <= limit) {
            if (c == ' ') {
                space = static_cast<long>(used - 1);
                space_source = i;
            }
            i += n;
            continue;
        }
        /* Too wide. */
        if (candidate >= 0) {
            /* Break at the space; the word that did not fit starts the
             * next line (or, when the space itself overflowed, the word
             * after it). */
            if (!cinema_add_line(data, building, static_cast<size_t>(candidate)))
                return;
            i = c == ' ' && !full ? i + n : space_source + 1;
        } else {
            /* One word wider than the whole line: it gets the line to
             * itself, cut where it reached the limit; the character that
             * overflowed starts the next line. A single character wider
             * than the line still takes a line, so the text always moves
             * on. */
            size_t keep = full ? used : used - n;
            if (keep == 0) {
                keep = used;
                i += n;
            }
            if (!cinema_add_line(data, building, keep))
                return;
        }
        used = 0;
        space = -1;
        limit = width - tab;
    }
    if (used > 0)
        cinema_add_line(data, building, used);
}

void cinema_draw_text_lines(TEXT_LINE_DATA *data, ALLEGRO_COLOR color, float x, float y, float z)
{
    if (!data || !data->font)
        return;
    float height = static_cast<float>(al_get_font_line_height(data->font));
    for (int i = 0; i < data->lines && i < TEXT_LINES; i++) {
        if (i == 0)
            cinema_draw_text(data->font, color, x, y, z, 0, 0, 0, data->line[i]);
        else
            cinema_draw_text(data->font, color, x + data->tab, y + i * height, z, 0, 0, 0,
                             data->line[i]);
    }
}
