/*
 * bitmap.h -- (section to be filled by the bitmap module).
 */
#pragma once
