/*
 * collision.h -- axis-aligned collision boxes that follow an entity.
 *
 * A box is given by four edge offsets relative to the object's position;
 * its edges are inclusive, so a 16 by 16 box at offset 0 covers columns and
 * rows 0 to 15. Each edge also carries a list of probe points along it.
 */
#pragma once

#define KAF_COLLISION_POINTS 32 /* probe points per edge list, at most */

struct KAF_COLLISION_POINT {
    float x, y;                 /* relative to the object's position */
};

struct KAF_COLLISION_LIST {
    KAF_COLLISION_POINT point[KAF_COLLISION_POINTS]; /* point 0 carries the edge's offset */
    int points;                 /* points in use, 0 to KAF_COLLISION_POINTS */
};

struct KAF_COLLISION_OBJECT {
    KAF_COLLISION_LIST top;     /* top edge: point 0's y is the top offset */
    KAF_COLLISION_LIST bottom;  /* bottom edge: point 0's y is the bottom offset (oy + h - 1) */
    KAF_COLLISION_LIST left;    /* left edge: point 0's x is the left offset */
    KAF_COLLISION_LIST right;   /* right edge: point 0's x is the right offset (ox + w - 1) */
    float x, y;                 /* position; (0, 0) at creation */
    float old_x, old_y;         /* position before the last move */
    float dx, dy;               /* last move: new minus old position */
    int flags;                  /* the creator's; stored, never read here */
};

/* A box covering (ox, oy) to (ox + w - 1, oy + h - 1) relative to the
 * position, with probe points every hstep / vstep along its edges (cut
 * short so every list stays within KAF_COLLISION_POINTS). Null when memory
 * runs out. */
KAF_COLLISION_OBJECT *kaf_create_collision_object(float ox, float oy, float w, float h,
                                                  int hstep, int vstep, int flags);
/* Frees the object; accepts null. */
void kaf_destroy_collision_object(KAF_COLLISION_OBJECT *object);
/* Moves to (x, y), remembering the old position and the displacement. */
void kaf_move_collision_object_xy(KAF_COLLISION_OBJECT *object, float x, float y);
/* 1 when the two boxes share at least one pixel (edges inclusive), else 0. */
int kaf_check_object_collision(const KAF_COLLISION_OBJECT *a, const KAF_COLLISION_OBJECT *b);
