/* resource.cpp -- the resource manager (placeholder until the module lands). */
#include "kaf/kaf.h"

void kaf_unload_resources(void) {}
void kaf_reload_resources(void) {}
