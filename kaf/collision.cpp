/*
 * collision.cpp -- axis-aligned collision boxes with inclusive edges.
 *
 * The box's edge offsets are the first probe point of each edge list; the
 * other points (every step along the edge, then the far corner) are kept
 * for probing against tile maps.
 */
#include "kaf/kaf.h"

#include <cstdlib>

/* Points between the first (edge offset) and the last (far end) of a list. */
#define COLLISION_STEP_POINTS (KAF_COLLISION_POINTS - 2)

static void collision_add_point(KAF_COLLISION_LIST *list, float x, float y)
{
    if (list->points >= KAF_COLLISION_POINTS)
        return;
    list->point[list->points].x = x;
    list->point[list->points].y = y;
    list->points++;
}

/* Fills one edge list running along an axis: the middle point, the points
 * every step from start while they stay before start + length, and the
 * last pixel start + length - 1. along_x: the edge runs horizontally at
 * the fixed coordinate `at`, else vertically. The step points are cut short
 * when the list would overflow, and a step of 0 or less gives only the
 * first step point, since it would never reach the end. */
static void collision_build_list(KAF_COLLISION_LIST *list, bool along_x, float start,
                                 float length, int step, float at)
{
    list->points = 0;
    float middle = start + length * 0.5f;
    float last = start + length - 1.0f;
    if (along_x)
        collision_add_point(list, middle, at);
    else
        collision_add_point(list, at, middle);
    if (length > 0.0f) {
        float c = start;
        int written = 0;
        do {
            if (along_x)
                collision_add_point(list, c, at);
            else
                collision_add_point(list, at, c);
            written++;
            c += (float)step;
        } while (step > 0 && c < start + length && written < COLLISION_STEP_POINTS);
    }
    if (along_x)
        collision_add_point(list, last, at);
    else
        collision_add_point(list, at, last);
}

KAF_COLLISION_OBJECT *kaf_create_collision_object(float ox, float oy, float w, float h,
                                                  int hstep, int vstep, int flags)
{
    KAF_COLLISION_OBJECT *object = (KAF_COLLISION_OBJECT *)calloc(1, sizeof(KAF_COLLISION_OBJECT));
    if (!object)
        return nullptr;
    collision_build_list(&object->top, true, ox, w, hstep, oy);
    collision_build_list(&object->bottom, true, ox, w, hstep, oy + h - 1.0f);
    collision_build_list(&object->left, false, oy, h, vstep, ox);
    collision_build_list(&object->right, false, oy, h, vstep, ox + w - 1.0f);
    object->flags = flags;
    return object;
}

void kaf_destroy_collision_object(KAF_COLLISION_OBJECT *object)
{
    free(object);
}

void kaf_move_collision_object_xy(KAF_COLLISION_OBJECT *object, float x, float y)
{
    object->old_x = object->x;
    object->x = x;
    object->dx = x - object->old_x;
    object->old_y = object->y;
    object->y = y;
    object->dy = y - object->old_y;
}

int kaf_check_object_collision(const KAF_COLLISION_OBJECT *a, const KAF_COLLISION_OBJECT *b)
{
    /* Written as "not >=" so that a position that is not a number never
     * counts as overlapping. */
    if (!(b->y + b->bottom.point[0].y >= a->y + a->top.point[0].y))
        return 0;
    if (!(a->y + a->bottom.point[0].y >= b->y + b->top.point[0].y))
        return 0;
    if (!(b->x + b->right.point[0].x >= a->x + a->left.point[0].x))
        return 0;
    if (!(a->x + a->right.point[0].x >= b->x + b->left.point[0].x))
        return 0;
    return 1;
}
