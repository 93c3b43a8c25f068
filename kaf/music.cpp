/* music.cpp -- music streaming (placeholder until the module lands). */
#include "kaf/kaf.h"

void kaf_stop_music(void) {}
void kaf_pause_music(void) {}
void kaf_resume_music(void) {}
bool kaf_music_stream_exists(void) { return false; }
