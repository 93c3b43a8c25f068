/*
 * icons.cpp: the desktop icons, the game's icon drawn at 64, 128 and 256
 * pixels into icons/ of the data folder. The build installs them into the
 * hicolor icon theme, where the desktop entry finds them by name.
 */
#include "tools/assets/assets.h"

#include <cstdio>

bool icons_make(const char *data_dir, const char *review_dir)
{
    char dir[4096];
    if (!asset_join(dir, sizeof dir, data_dir, "icons") || !asset_make_dir(dir)) {
        std::fprintf(stderr, "nargol-assets: cannot create %s/icons\n", data_dir);
        return false;
    }
    static const int sizes[] = {64, 128, 256};
    for (int size : sizes) {
        char name[64];
        char path[4096];
        std::snprintf(name, sizeof name, "the-nargol-%d.png", size);
        ASSET_CANVAS *canvas = asset_create_canvas(size, size);
        bool ok = canvas && asset_join(path, sizeof path, dir, name);
        if (ok) {
            graphics_draw_icon(canvas, static_cast<float>(size) / 64.0f);
            ok = asset_save_png(canvas, path);
        }
        asset_destroy_canvas(canvas);
        if (!ok) {
            std::fprintf(stderr, "nargol-assets: cannot write the %d pixel icon\n", size);
            return false;
        }
    }
    return true;
}
