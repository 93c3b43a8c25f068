/*
 * sound.h -- (section to be filled by the sound module).
 */
#pragma once
