/*
 * resource.cpp -- the resource manager.
 *
 * The display can take every texture with it. Every bitmap and font loaded
 * through here is recorded with how it was loaded (file, position inside
 * the file, loader options, file access) and with the address of the
 * owner's pointer that holds it, so that all of them can be destroyed when
 * the display goes and loaded again into the same pointers when it comes
 * back. One handler per resource type does the loading and destroying.
 *
 * Embedded bitmaps are read through kaf_load_bitmap_f (embedded.cpp), which
 * uses nothing of this manager; the main loop calls the manager when the
 * display goes and comes back, and the manager calls nothing of the loop.
 */
#include "kaf/kaf.h"

#include <allegro5/allegro_ttf.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

KAF_RESOURCE *kaf_resource[KAF_MAX_RESOURCES];
int kaf_resources = 0;

/* Reads a bitmap from an open stream: option 0 an embedded bitmap (length
 * and PNG image), otherwise a PNG image straight from the stream. */
static ALLEGRO_BITMAP *resource_read_bitmap(ALLEGRO_FILE *stream, int option)
{
    return option ? kaf_load_picture_f(stream, ".png") : kaf_load_bitmap_f(stream);
}

void *kaf_bitmap_resource_handler_proc(ALLEGRO_FILE *stream, const char *file_name, int option,
                                       int flags, int offset)
{
    if (!stream && !file_name)
        return nullptr;
    /* The manager reloads what the display loses, so the platform need not
     * keep backing copies of these textures. */
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_NEW_BITMAP_PARAMETERS);
    al_set_new_bitmap_flags(al_get_new_bitmap_flags() | ALLEGRO_NO_PRESERVE_TEXTURE);
    ALLEGRO_BITMAP *bitmap = nullptr;
    if (stream) {
        bitmap = resource_read_bitmap(stream, option);
    } else if (offset == 0) {
        bitmap = kaf_load_picture(file_name);
    } else {
        ALLEGRO_FILE *file = al_fopen(file_name, "rb");
        if (file) {
            if (offset > 0 && al_fseek(file, offset, ALLEGRO_SEEK_SET))
                bitmap = resource_read_bitmap(file, option);
            al_fclose(file);
        }
    }
    al_restore_state(&state);
    return bitmap;
}

void kaf_bitmap_resource_handler_destroy_proc(void *object)
{
    al_destroy_bitmap(static_cast<ALLEGRO_BITMAP *>(object));
}

void *kaf_font_resource_handler_proc(ALLEGRO_FILE *stream, const char *file_name, int option,
                                     int flags, int offset)
{
    /* Fonts are never read from a stream someone else keeps open: the font
     * goes on reading its glyphs from the file for as long as it lives. */
    if (stream || !file_name)
        return nullptr;
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_NEW_BITMAP_PARAMETERS);
    al_set_new_bitmap_flags(al_get_new_bitmap_flags() | ALLEGRO_NO_PRESERVE_TEXTURE);
    ALLEGRO_FONT *font = nullptr;
    if (offset == 0) {
        font = al_load_ttf_font(file_name, option, flags);
    } else {
        ALLEGRO_FILE *file = al_fopen(file_name, "rb");
        if (file) {
            if (offset > 0 && al_fseek(file, offset, ALLEGRO_SEEK_SET)) {
                /* The file now belongs to the font, which closes it when it
                 * is destroyed (or at once when loading fails). */
                font = al_load_ttf_font_f(file, file_name, option, flags);
            } else {
                al_fclose(file);
            }
        }
    }
    al_restore_state(&state);
    return font;
}

void kaf_font_resource_handler_destroy_proc(void *object)
{
    al_destroy_font(static_cast<ALLEGRO_FONT *>(object));
}

/* The framework's own font formats (types 2 to 4) are not part of this
 * framework: their entries stay empty, so loading them loads nothing. */
KAF_RESOURCE_HANDLER kaf_resource_handler[KAF_RESOURCE_HANDLERS] = {
    {kaf_bitmap_resource_handler_proc, kaf_bitmap_resource_handler_destroy_proc},
    {kaf_font_resource_handler_proc, kaf_font_resource_handler_destroy_proc},
};

static const KAF_RESOURCE_HANDLER *resource_handler(int type)
{
    if (type < 0 || type >= KAF_RESOURCE_HANDLERS)
        return nullptr;
    return &kaf_resource_handler[type];
}

bool kaf_add_resource(void **slot, int type, const char *file_name, int option, int flags,
                      int offset)
{
    if (kaf_resources >= KAF_MAX_RESOURCES || !slot || !file_name)
        return false;
    /* A name that does not fit would reload some other file: refuse it. */
    if (strlen(file_name) >= KAF_RESOURCE_FILENAME)
        return false;
    KAF_RESOURCE *record = static_cast<KAF_RESOURCE *>(calloc(1, sizeof(KAF_RESOURCE)));
    if (!record)
        return false;
    record->type = type;
    snprintf(record->filename, sizeof(record->filename), "%s", file_name);
    record->offset = offset;
    record->option = option;
    record->flags = flags;
    record->file_interface = al_get_new_file_interface();
    record->slot = slot;
    record->stream = false;
    kaf_resource[kaf_resources++] = record;
    return true;
}

void *kaf_load_resource(void **slot, int type, const char *file_name, int option, int flags,
                        int offset)
{
    if (!slot)
        return nullptr;
    const KAF_RESOURCE_HANDLER *handler = resource_handler(type);
    if (!handler || !handler->proc)
        return *slot;
    *slot = handler->proc(nullptr, file_name, option, flags, offset);
    if (!*slot)
        return nullptr;
    /* A record that cannot be made leaves a working object that will not
     * survive the loss of the display. */
    kaf_add_resource(slot, type, file_name, option, flags, offset);
    return *slot;
}

void *kaf_load_resource_f(void **slot, int type, ALLEGRO_FILE *stream, const char *file_name,
                          int option, int flags)
{
    if (!slot || !stream)
        return nullptr;
    const KAF_RESOURCE_HANDLER *handler = resource_handler(type);
    if (!handler || !handler->proc)
        return *slot;
    int64_t position = al_ftell(stream);
    int offset = position >= 0 && position <= INT_MAX ? (int)position : 0;
    *slot = handler->proc(stream, file_name, option, flags, offset);
    if (!*slot)
        return nullptr;
    /* A position that cannot be told or stored could not be found again. */
    if (position >= 0 && position <= INT_MAX &&
        kaf_add_resource(slot, type, file_name, option, flags, offset))
        kaf_resource[kaf_resources - 1]->stream = true;
    return *slot;
}

/* The first record, in loading order, whose slot holds object; -1 if none.
 * A null object is nobody's: unloaded slots all hold null. */
static int resource_find(void *object)
{
    if (!object)
        return -1;
    for (int i = 0; i < kaf_resources; i++) {
        if (*kaf_resource[i]->slot == object)
            return i;
    }
    return -1;
}

int kaf_unload_resource(void *object)
{
    int i = resource_find(object);
    if (i < 0)
        return -1;
    const KAF_RESOURCE_HANDLER *handler = resource_handler(kaf_resource[i]->type);
    if (handler && handler->destroy_proc) {
        handler->destroy_proc(object);
        *kaf_resource[i]->slot = nullptr;
    }
    return i;
}

bool kaf_resource_reloads_slot(void **slot)
{
    if (!slot)
        return false;
    for (int i = 0; i < kaf_resources; i++) {
        const KAF_RESOURCE_HANDLER *handler = resource_handler(kaf_resource[i]->type);
        if (kaf_resource[i]->slot == slot && handler && handler->proc && handler->destroy_proc)
            return true;
    }
    return false;
}

void kaf_remove_resource(int index)
{
    if (index < 0 || index >= kaf_resources)
        return;
    free(kaf_resource[index]);
    for (int i = index; i < kaf_resources - 1; i++)
        kaf_resource[i] = kaf_resource[i + 1];
    kaf_resources--;
    kaf_resource[kaf_resources] = nullptr;
}

bool kaf_destroy_resource(void *object)
{
    int i = kaf_unload_resource(object);
    if (i < 0)
        return false;
    kaf_remove_resource(i);
    return true;
}

void kaf_unload_resources(void)
{
    for (int i = 0; i < kaf_resources; i++) {
        KAF_RESOURCE *record = kaf_resource[i];
        const KAF_RESOURCE_HANDLER *handler = resource_handler(record->type);
        if (*record->slot && handler && handler->destroy_proc) {
            handler->destroy_proc(*record->slot);
            *record->slot = nullptr;
        }
    }
}

/* Loads a record's object again. One read from a stream reopens its file
 * and reads at the recorded position (a position of 0 included, which
 * would otherwise mean "the whole file by its extension"). */
static void *resource_reload(const KAF_RESOURCE *record, KAF_RESOURCE_PROC proc)
{
    if (!record->stream)
        return proc(nullptr, record->filename, record->option, record->flags, record->offset);
    ALLEGRO_FILE *file = al_fopen(record->filename, "rb");
    if (!file)
        return nullptr;
    void *object = nullptr;
    if (al_fseek(file, record->offset, ALLEGRO_SEEK_SET))
        object = proc(file, record->filename, record->option, record->flags, record->offset);
    al_fclose(file);
    return object;
}

void kaf_reload_resources(void)
{
    const ALLEGRO_FILE_INTERFACE *noted = al_get_new_file_interface();
    for (int i = 0; i < kaf_resources; i++) {
        KAF_RESOURCE *record = kaf_resource[i];
        const KAF_RESOURCE_HANDLER *handler = resource_handler(record->type);
        if (!handler || !handler->proc)
            continue;
        /* Read with the file access the object was first loaded with. */
        al_set_new_file_interface(record->file_interface);
        *record->slot = resource_reload(record, handler->proc);
    }
    al_set_new_file_interface(noted);
}
