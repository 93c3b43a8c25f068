/*
 * atlas.h -- texture atlases: many small pictures packed onto one page.
 */
#pragma once

/* Destroys every atlas page; the recorded pointers must not be drawn until
 * kaf_rebuild_atlases. */
void kaf_unload_atlases(void);
/* Makes new pages and packs every recorded pointer again. */
bool kaf_rebuild_atlases(void);
