/*
 * platform.cpp -- hooks through which the framework reaches platform
 * features: the window icon (Windows), the on-screen keyboard and the
 * per-tick support hook (both nothing on desktop systems), and native
 * window menus.
 *
 * Menu items are numbered from 1 in the order they are registered; each has
 * a click callback, an update callback and the menu it lives in. The event
 * handler passes clicks to kaf_process_menu_click and asks for a refresh
 * through kaf_update_menus.
 */
#include "kaf/kaf.h"

#ifdef _WIN32
#include <allegro5/allegro_windows.h>
#include <windows.h>
#endif

struct PLATFORM_MENU_ITEM {
    KAF_MENU_CLICK_PROC click;   /* may be null: clicks give 0 */
    KAF_MENU_UPDATE_PROC update; /* may be null: nothing to refresh */
    ALLEGRO_MENU *menu;          /* the menu the item lives in */
};

bool kaf_menus_allowed = true;
bool kaf_refresh_menus_needed = false;
int kaf_next_menu_item = 1;

/* Entry n is item number n; entry 0 is never used. */
static PLATFORM_MENU_ITEM platform_menu_item[KAF_MENU_ITEMS];

void kaf_set_windows_icon(const char *name)
{
#ifdef _WIN32
    if (!kaf_display || !name)
        return;
    HWND window = al_get_win_window_handle(kaf_display);
    HICON icon = LoadIconA(GetModuleHandleA(nullptr), name);
    if (window && icon) {
        SetClassLongPtrA(window, GCLP_HICON, reinterpret_cast<LONG_PTR>(icon));
        SetClassLongPtrA(window, GCLP_HICONSM, reinterpret_cast<LONG_PTR>(icon));
    }
#endif
}

void kaf_show_soft_keyboard(bool show)
{
}

void kaf_android_support_helper(void)
{
}

int kaf_register_menu_item(ALLEGRO_MENU *menu, KAF_MENU_CLICK_PROC click, KAF_MENU_UPDATE_PROC update)
{
    if (kaf_next_menu_item < 1 || kaf_next_menu_item >= KAF_MENU_ITEMS)
        return 0;
    int item = kaf_next_menu_item++;
    platform_menu_item[item].click = click;
    platform_menu_item[item].update = update;
    platform_menu_item[item].menu = menu;
    return item;
}

void kaf_update_menus(void *data)
{
    if (!kaf_refresh_menus_needed)
        return;
    for (int item = 1; item < kaf_next_menu_item && item < KAF_MENU_ITEMS; item++) {
        if (platform_menu_item[item].update)
            platform_menu_item[item].update(platform_menu_item[item].menu, item, data);
    }
    kaf_refresh_menus_needed = false;
}

int kaf_process_menu_click(int item, void *data)
{
    if (!kaf_menus_allowed)
        return 0;
    /* Item numbers come from platform events: only registered ones count. */
    if (item < 1 || item >= kaf_next_menu_item || item >= KAF_MENU_ITEMS)
        return 0;
    if (!platform_menu_item[item].click)
        return 0;
    return platform_menu_item[item].click(item, data);
}
