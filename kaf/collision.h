/*
 * collision.h -- (section to be filled by the collision module).
 */
#pragma once
