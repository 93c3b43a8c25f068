/*
 * main.cpp: entry of the asset tool.
 *
 *   nargol-assets DATA_DIR REVIEW_DIR
 *
 * Makes every file of the game's data directory in DATA_DIR (the folder
 * that then holds the marker file kaf.dat) and review material in
 * REVIEW_DIR. An older build may have left DATA_DIR as a symbolic link to
 * the source tree; such a link is replaced by a real folder so that nothing
 * is written into the sources.
 */
#include "tools/assets/assets.h"

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DATA_DIR REVIEW_DIR\n", argc > 0 ? argv[0] : "nargol-assets");
        return 2;
    }
    const char *data_dir = argv[1];
    const char *review_dir = argv[2];

    struct stat info;
    if (lstat(data_dir, &info) == 0 && S_ISLNK(info.st_mode) && unlink(data_dir) != 0) {
        std::perror(data_dir);
        return 1;
    }
    if (!asset_make_dir(data_dir) || !asset_make_dir(review_dir)) {
        std::fprintf(stderr, "nargol-assets: cannot create %s or %s\n", data_dir, review_dir);
        return 1;
    }
    if (!al_init() || !al_init_image_addon()) {
        std::fprintf(stderr, "nargol-assets: cannot start Allegro\n");
        return 1;
    }
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);

    struct Maker {
        const char *name;
        bool (*make)(const char *, const char *);
    };
    static const Maker makers[] = {
        {"graphics", graphics_make}, {"sounds", sounds_make}, {"music", music_make},
        {"font", font_make},         {"cinema", cinema_make},     {"icons", icons_make},
        {"built-in recording", attract_make},
    };
    for (const Maker &maker : makers) {
        if (!maker.make(data_dir, review_dir)) {
            std::fprintf(stderr, "nargol-assets: making the %s failed\n", maker.name);
            return 1;
        }
    }

    /* The marker comes last: a data folder with kaf.dat is a complete one. */
    char marker[4096];
    static const char marker_text[] = "The Nargol data\n";
    if (!asset_join(marker, sizeof marker, data_dir, "kaf.dat") ||
        !asset_write_file(marker, marker_text, sizeof marker_text - 1))
        return 1;
    return 0;
}
