/*
 * resource.h -- the resource manager: bitmaps and fonts remembered with how
 * they were loaded and where their owner keeps them, so they can be
 * destroyed and loaded again into the same pointers when the display goes.
 */
#pragma once

/* Destroys every recorded object and nulls its slot; records stay. */
void kaf_unload_resources(void);
/* Loads every recorded object again into its slot. */
void kaf_reload_resources(void);
