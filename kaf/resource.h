/*
 * resource.h -- the resource manager: bitmaps and fonts remembered with how
 * they were loaded and where their owner keeps them (the slot), so they can
 * be destroyed and loaded again into the same pointers when the display
 * goes.
 */
#pragma once

#define KAF_RESOURCE_HANDLERS 16
#define KAF_MAX_RESOURCES 1024
#define KAF_RESOURCE_FILENAME 256

enum {
    KAF_RESOURCE_TYPE_BITMAP = 0,       /* option (from a stream): 0 embedded bitmap, else a PNG image */
    KAF_RESOURCE_TYPE_FONT = 1,         /* TrueType; option is the size, flags the font flags */
    KAF_RESOURCE_TYPE_BITMAP_FONT = 2,  /* no handler: loading returns *slot unchanged */
    KAF_RESOURCE_TYPE_KAF_FONT_GEN = 3, /* no handler: loading returns *slot unchanged */
    KAF_RESOURCE_TYPE_KAF_FONT = 4,     /* no handler: loading returns *slot unchanged */
};

/* Loads one object: from stream when not null (positioned at the object),
 * else from file_name, starting offset bytes into it. Null on failure. */
typedef void *(*KAF_RESOURCE_PROC)(ALLEGRO_FILE *stream, const char *file_name, int option,
                                   int flags, int offset);
typedef void (*KAF_RESOURCE_DESTROY_PROC)(void *object);

struct KAF_RESOURCE_HANDLER {
    KAF_RESOURCE_PROC proc;                 /* null: the type loads nothing */
    KAF_RESOURCE_DESTROY_PROC destroy_proc; /* null: the type's objects are never destroyed here */
};

struct KAF_RESOURCE {
    int type;                               /* index into kaf_resource_handler */
    char filename[KAF_RESOURCE_FILENAME];   /* the file the object came from; longer names
                                               are never recorded */
    int offset;                             /* byte position inside that file; 0 for a whole file */
    int option;                             /* handed to the handler */
    int flags;                              /* handed to the handler */
    const ALLEGRO_FILE_INTERFACE *file_interface; /* file access current at load time */
    void **slot;                            /* the owner's pointer; reloading writes here */
    bool stream;                            /* read from an open stream of the file: reloading
                                               reopens the file and reads at offset, even 0 */
};

extern KAF_RESOURCE_HANDLER kaf_resource_handler[KAF_RESOURCE_HANDLERS];
extern KAF_RESOURCE *kaf_resource[KAF_MAX_RESOURCES]; /* in loading order */
extern int kaf_resources;                             /* records in use */

void *kaf_bitmap_resource_handler_proc(ALLEGRO_FILE *stream, const char *file_name, int option,
                                       int flags, int offset);
void kaf_bitmap_resource_handler_destroy_proc(void *object);
void *kaf_font_resource_handler_proc(ALLEGRO_FILE *stream, const char *file_name, int option,
                                     int flags, int offset);
void kaf_font_resource_handler_destroy_proc(void *object);

/* Loads by name (and offset) into *slot and records it. slot is the address
 * of the owner's pointer variable (ALLEGRO_BITMAP ** or ALLEGRO_FONT **, cast). */
void *kaf_load_resource(void **slot, int type, const char *file_name, int option, int flags,
                        int offset);
/* Loads from the stream's current position and records that position;
 * file_name must name the file the stream reads. */
void *kaf_load_resource_f(void **slot, int type, ALLEGRO_FILE *stream, const char *file_name,
                          int option, int flags);
/* Records an object already loaded; false when the table is full, memory
 * runs out or file_name is null or longer than 255 characters. */
bool kaf_add_resource(void **slot, int type, const char *file_name, int option, int flags,
                      int offset);
/* Destroys object if a record's slot holds it and nulls that slot; the
 * record stays. Returns the record index, or -1 when no slot holds it (a
 * null object is never found: unloaded slots all hold null). */
int kaf_unload_resource(void *object);
/* True when a record loads its object back into slot after the display is
 * lost. */
bool kaf_resource_reloads_slot(void **slot);
/* Deletes record index without touching its object. */
void kaf_remove_resource(int index);
/* Unloads and forgets object; false when no record holds it. */
bool kaf_destroy_resource(void *object);
/* Destroys every recorded object and nulls its slot; records stay. */
void kaf_unload_resources(void);
/* Loads every recorded object again into its slot. */
void kaf_reload_resources(void);
