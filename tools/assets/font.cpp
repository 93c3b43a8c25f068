/*
 * font.cpp: the game's one TrueType font, fonts/isle_of_the_dead.ttf.
 *
 * The face is Averia Serif GWF Bold from Debian's fonts-averia-serif-gwf
 * (SIL Open Font License 1.1): a weathered book face that reads cleanly at
 * the HUD's 16 pixels and looks old and grim at the titles' 60. The tool
 * copies the installed file unchanged under the name the game loads, puts
 * the licence beside it, and renders a sample sheet at the four sizes the
 * game uses (16 HUD, 24 menus, 36 dialogue, 60 titles) for review.
 */
#include "tools/assets/assets.h"

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_ttf.h>

#include <cstdio>
#include <vector>

static const char FONT_SOURCE[] = "/usr/share/fonts/truetype/averia-gwf/AveriaSerifGWF-Bold.ttf";
static const char FONT_PACKAGE[] = "fonts-averia-serif-gwf";
static const char FONT_LICENSE_SOURCE[] = NARGOL_SOURCE_DIR "/tools/assets/font_license.txt";

/* Reads a whole file; false when it cannot be opened or read. */
static bool font_read_file(const char *path, std::vector<unsigned char> &out)
{
    out.clear();
    FILE *file = std::fopen(path, "rb");
    if (!file)
        return false;
    unsigned char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        out.insert(out.end(), buffer, buffer + got);
    bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

/* Sample text at every size the game uses, white with the dialogue's dark
 * shadow, on a background as dark as the level pictures. */
static bool font_write_review(const char *font_path, const char *review_dir)
{
    static const struct {
        int size;
        const char *text;
    } samples[] = {
        {16, "SCORE 0012345   x10   LIVES 3   LEVEL 7   High Score 98,765   Sound 80%   ?!"},
        {24, "Play Game   View Story   Leaderboards   Controls   Settings   Quit"},
        {36, "Narrator: The Dark Power Orb waits below."},
        {60, "THE NARGOL  Game Over"},
    };
    char path[4096];
    if (!asset_join(path, sizeof path, review_dir, "font.png"))
        return false;
    ALLEGRO_BITMAP *sheet = al_create_bitmap(900, 200);
    if (!sheet)
        return false;
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER);
    al_set_target_bitmap(sheet);
    al_clear_to_color(al_map_rgb(14, 10, 22));
    float y = 6;
    bool ok = true;
    for (const auto &sample : samples) {
        ALLEGRO_FONT *font = al_load_ttf_font(font_path, sample.size, 0);
        if (!font) {
            ok = false;
            break;
        }
        al_draw_text(font, al_map_rgba_f(0, 0, 0, 0.8f), 8, y + 2, 0, sample.text);
        al_draw_text(font, al_map_rgb(255, 255, 255), 6, y, 0, sample.text);
        y += al_get_font_line_height(font) + 4;
        al_destroy_font(font);
    }
    al_restore_state(&state);
    if (ok)
        ok = asset_make_dir(review_dir) && al_save_bitmap(path, sheet);
    al_destroy_bitmap(sheet);
    if (!ok)
        std::fprintf(stderr, "nargol-assets: cannot write the font sample sheet %s\n", path);
    return ok;
}

bool font_make(const char *data_dir, const char *review_dir)
{
    std::vector<unsigned char> font, license;
    if (!font_read_file(FONT_SOURCE, font) || font.empty()) {
        std::fprintf(stderr,
                     "nargol-assets: the font %s is missing; install the Debian package %s "
                     "(tools/deps.sh game)\n",
                     FONT_SOURCE, FONT_PACKAGE);
        return false;
    }
    if (!font_read_file(FONT_LICENSE_SOURCE, license) || license.empty()) {
        std::fprintf(stderr, "nargol-assets: cannot read the font's licence %s\n", FONT_LICENSE_SOURCE);
        return false;
    }
    char font_path[4096], license_path[4096];
    if (!asset_join(font_path, sizeof font_path, data_dir, "fonts/isle_of_the_dead.ttf") ||
        !asset_join(license_path, sizeof license_path, data_dir, "fonts/LICENSE-isle_of_the_dead.txt"))
        return false;
    if (!asset_write_file(font_path, font.data(), font.size()) ||
        !asset_write_file(license_path, license.data(), license.size()))
        return false;

    if (!al_init_font_addon() || !al_init_ttf_addon()) {
        std::fprintf(stderr, "nargol-assets: cannot start Allegro's font add-ons\n");
        return false;
    }
    ALLEGRO_FONT *check = al_load_ttf_font(font_path, 16, 0);
    if (!check) {
        std::fprintf(stderr, "nargol-assets: the font %s does not load as TrueType\n", font_path);
        return false;
    }
    al_destroy_font(check);
    return font_write_review(font_path, review_dir);
}
