/*
 * gui.h -- (section to be filled by the gui module).
 */
#pragma once
