/* atlas.cpp -- texture atlases (placeholder until the module lands). */
#include "kaf/kaf.h"

void kaf_unload_atlases(void) {}
bool kaf_rebuild_atlases(void) { return true; }
