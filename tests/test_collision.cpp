/*
 * test_collision.cpp -- collision boxes: edge offsets and probe lists,
 * moving, and the inclusive overlap test.
 */
#include "kaf/kaf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Lets the tests own boxes through unique_ptr, so a box is freed even when a failed ASSERT leaves
// the test early.
struct ObjectDeleter {
    void operator()(KAF_COLLISION_OBJECT *object) const { kaf_destroy_collision_object(object); }
};
using Object = std::unique_ptr<KAF_COLLISION_OBJECT, ObjectDeleter>;

// The default step of 32 is wider than the 16-pixel boxes used here, which leaves three probes per
// edge. The flags are 0.
Object make_box(float ox, float oy, float w, float h, int hstep = 32, int vstep = 32)
{
    return Object(kaf_create_collision_object(ox, oy, w, h, hstep, vstep, 0));
}

struct Point {
    float x, y;
};

// Copies only the first list.points entries; the rest of the fixed table is not part of the list.
std::vector<Point> points_of(const KAF_COLLISION_LIST &list)
{
    std::vector<Point> out;
    for (int i = 0; i < list.points; i++)
        out.push_back({list.point[i].x, list.point[i].y});
    return out;
}

// Compares the points in order, not as a set, so the middle probe has to come first.
void expect_points(const KAF_COLLISION_LIST &list, const std::vector<Point> &want, const char *name)
{
    std::vector<Point> got = points_of(list);
    // The sizes must match before the loop, which indexes got by the length of want.
    ASSERT_EQ(got.size(), want.size()) << name;
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_FLOAT_EQ(got[i].x, want[i].x) << name << " point " << i;
        EXPECT_FLOAT_EQ(got[i].y, want[i].y) << name << " point " << i;
    }
}

} // namespace

TEST(Collision, GameBoxHasInclusiveEdgesAndThreeProbesPerEdge)
{
    // Offset 8 and size 16 cover pixels 8 to 23, since 8 + 16 - 1 = 23. Each edge is probed at its
    // middle, 8 + 16 / 2 = 16, then at its near and far ends.
    Object box(kaf_create_collision_object(8, 8, 16, 16, 32, 32, 77));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->flags, 77);
    EXPECT_EQ(box->x, 0.0f);
    EXPECT_EQ(box->y, 0.0f);
    EXPECT_EQ(box->dx, 0.0f);
    EXPECT_EQ(box->dy, 0.0f);
    expect_points(box->top, {{16, 8}, {8, 8}, {23, 8}}, "top");
    expect_points(box->bottom, {{16, 23}, {8, 23}, {23, 23}}, "bottom");
    expect_points(box->left, {{8, 16}, {8, 8}, {8, 23}}, "left");
    expect_points(box->right, {{23, 16}, {23, 8}, {23, 23}}, "right");
}

// A list is the middle, then a point for each step within the edge, then the far pixel. Step 4
// over 16 gives the middle, 0, 4, 8, 12 and 15, six in all. An edge without length has no steps
// and keeps two points; a step of 0 or less gives one step point and so three.
TEST(Collision, ProbeListsFollowTheStepAndStayInsideTheirTable)
{
    struct Case {
        const char *name;
        float w, h;
        int hstep, vstep;
        int top_points, left_points;
    };
    const std::vector<Case> cases = {
        {"step 4 over 16: four steps", 16, 16, 4, 4, 6, 6},
        {"step 5 over 16: 0 5 10 15", 16, 16, 5, 5, 6, 6},
        {"empty width and height", 0, -3, 4, 4, 2, 2},
        {"step 1 over 1000 is cut to the table", 1000, 1000, 1, 1, KAF_COLLISION_POINTS,
         KAF_COLLISION_POINTS},
        {"step 0 cannot advance", 16, 16, 0, 0, 3, 3},
        {"negative step cannot advance", 16, 16, -4, -4, 3, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Object box = make_box(0, 0, c.w, c.h, c.hstep, c.vstep);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->top.points, c.top_points);
        EXPECT_EQ(box->bottom.points, c.top_points);
        EXPECT_EQ(box->left.points, c.left_points);
        EXPECT_EQ(box->right.points, c.left_points);
        /* The last point is always the far pixel of the edge. */
        EXPECT_FLOAT_EQ(box->top.point[box->top.points - 1].x, c.w - 1);
        // Holds for a list cut to the table too: room is kept for the far pixel. With height -3
        // that pixel is at -4.
        EXPECT_FLOAT_EQ(box->left.point[box->left.points - 1].y, c.h - 1);
    }
    Object stepped = make_box(0, 0, 16, 16, 5, 5);
    // When a step lands on the far pixel the point is listed twice, here 15.
    expect_points(stepped->top, {{8, 0}, {0, 0}, {5, 0}, {10, 0}, {15, 0}, {15, 0}}, "top");
}

// Box a covers 100 to 115. At +15 box b starts on 115 and they share a pixel; at +15.5 it starts
// past it and they do not. A NaN position must give no collision.
TEST(Collision, OverlapIsInclusiveAndSymmetric)
{
    struct Case {
        float bx, by;
        int collide;
    };
    /* a: 16 by 16 at offset 0, at (100, 100); b the same box at a + (bx, by). */
    const std::vector<Case> cases = {
        {0, 0, 1},       {15, 0, 1},     {16, 0, 0},      {15.5f, 0, 0},  {-15, 0, 1},
        {-16, 0, 0},     {-15.5f, 0, 0}, {0, 15, 1},      {0, 16, 0},     {0, 15.5f, 0},
        {0, -15, 1},     {0, -16, 0},    {15, 15, 1},     {-15, -15, 1},  {15, -15, 1},
        {-15, 15, 1},    {16, 15, 0},    {15, 16, 0},     {NAN, 0, 0},
    };
    Object a = make_box(0, 0, 16, 16);
    Object b = make_box(0, 0, 16, 16);
    kaf_move_collision_object_xy(a.get(), 100, 100);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "b at +(" << c.bx << ", " << c.by << ")");
        kaf_move_collision_object_xy(b.get(), 100 + c.bx, 100 + c.by);
        EXPECT_EQ(kaf_check_object_collision(a.get(), b.get()), c.collide);
        // The swapped call catches a test that treats its two boxes differently.
        EXPECT_EQ(kaf_check_object_collision(b.get(), a.get()), c.collide);
    }
}

TEST(Collision, OffsetsApplyToEachBox)
{
    /* A player box (offset 8, 8) at (0, 0) covers 8..23; a shot box
     * (offset 0) covers its position to position + 15. */
    Object player = make_box(8, 8, 16, 16);
    Object shot = make_box(0, 0, 16, 16);
    struct Case {
        float x, y;
        int collide;
    };
    // At 23 the shot starts on the player's last pixel and at 24 just past it. At -7 it ends on 8,
    // the player's first pixel; at -8 it ends on 7 and misses.
    const std::vector<Case> cases = {
        {23, 23, 1}, {24, 8, 0}, {-7, -7, 1}, {-8, 8, 0}, {8, -8, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "shot at (" << c.x << ", " << c.y << ")");
        kaf_move_collision_object_xy(shot.get(), c.x, c.y);
        EXPECT_EQ(kaf_check_object_collision(player.get(), shot.get()), c.collide);
    }
}

TEST(Collision, MovingKeepsOldPositionAndLastDisplacement)
{
    Object box = make_box(0, 0, 16, 16);
    kaf_move_collision_object_xy(box.get(), 10, 20);
    EXPECT_EQ(box->old_x, 0.0f);
    EXPECT_EQ(box->old_y, 0.0f);
    EXPECT_EQ(box->dx, 10.0f);
    EXPECT_EQ(box->dy, 20.0f);
    // The second move replaces the displacement and does not add to it: 7 - 10 = -3 and 25.5 - 20
    // = 5.5. The old position is now that of the first move.
    kaf_move_collision_object_xy(box.get(), 7, 25.5f);
    EXPECT_EQ(box->x, 7.0f);
    EXPECT_EQ(box->y, 25.5f);
    EXPECT_EQ(box->old_x, 10.0f);
    EXPECT_EQ(box->old_y, 20.0f);
    EXPECT_EQ(box->dx, -3.0f);
    EXPECT_EQ(box->dy, 5.5f);
}

TEST(Collision, DestroyAcceptsNull)
{
    // There is nothing to compare: the test passes if the call returns.
    kaf_destroy_collision_object(nullptr);
}
