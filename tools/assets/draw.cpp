/*
 * draw.cpp: antialiased shapes, gradients, glows, outlines, blur, noise and
 * canvas copies for the asset tool's pictures.
 *
 * Round shapes and strokes are drawn from a signed distance to their edge:
 * a pixel whose centre lies half a pixel inside is fully covered, one half
 * a pixel outside not at all, and between the coverage runs linearly. That
 * gives clean edges at sprite sizes without supersampling. Polygons are
 * filled by sub-scanlines with exact horizontal span coverage, which stays
 * cheap on whole 640x480 backgrounds.
 */
#include "tools/assets/draw.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

// One value for all canvases: draw_plot picks its arithmetic by it, and draw_canvas checks it
// before skipping clear pixels. draw_glow and draw_outline swap in their own mode and put the old
// one back.
DRAW_MODE draw_mode = DRAW_BLEND;

static const float draw_pi = 3.14159265358979f;

// A NaN fails both comparisons and comes out unchanged, so callers that may meet one must test for
// it themselves, as draw_plot does with its coverage.
static float draw_clamp01(float v)
{
    return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

/* Coverage of a pixel whose centre lies `sd` pixels outside an edge
 * (negative: inside). */
static float draw_coverage(float sd)
{
    // A centre exactly on the edge gives 0.5, one a quarter pixel inside (-0.25) gives 0.75, and
    // one 0.5 or more outside gives 0.
    return draw_clamp01(0.5f - sd);
}

DRAW_COLOR draw_rgba(float r, float g, float b, float a)
{
    DRAW_COLOR c = {r, g, b, a};
    return c;
}

DRAW_COLOR draw_hex(uint32_t rgb, float a)
{
    // Each byte is divided by 255, so 255 maps to exactly 1: 0xFF8000 becomes r 1, g 128/255
    // (about 0.502), b 0.
    return draw_rgba(((rgb >> 16) & 255) / 255.0f, ((rgb >> 8) & 255) / 255.0f, (rgb & 255) / 255.0f, a);
}

DRAW_COLOR draw_mix(DRAW_COLOR c0, DRAW_COLOR c1, float t)
{
    t = draw_clamp01(t);
    return draw_rgba(c0.r + (c1.r - c0.r) * t, c0.g + (c1.g - c0.g) * t, c0.b + (c1.b - c0.b) * t,
                     c0.a + (c1.a - c0.a) * t);
}

DRAW_COLOR draw_scale(DRAW_COLOR c, float factor)
{
    return draw_rgba(std::fmin(1.0f, c.r * factor), std::fmin(1.0f, c.g * factor), std::fmin(1.0f, c.b * factor),
                     c.a);
}

DRAW_COLOR draw_alpha(DRAW_COLOR c, float a)
{
    c.a = a;
    return c;
}

void draw_plot(ASSET_CANVAS *canvas, int x, int y, DRAW_COLOR color, float coverage)
{
    float *p = asset_canvas_at(canvas, x, y);
    // Written as a negated test so that a NaN coverage is dropped too, before it can reach the
    // canvas.
    if (!p || !(coverage > 0.0f))
        return;
    coverage = std::fmin(coverage, 1.0f);
    // The colour's alpha and the shape's coverage merge into one weight here. DRAW_REPLACE is the
    // one mode that needs them apart, as there alpha is a target and not a strength.
    float k = draw_clamp01(color.a) * coverage;
    switch (draw_mode) {
    case DRAW_BLEND:
        asset_canvas_blend(canvas, x, y, color.r, color.g, color.b, k);
        break;
    case DRAW_ADD:
        asset_canvas_add(canvas, x, y, color.r, color.g, color.b, k);
        break;
    case DRAW_ATOP:
        // Without this test clear pixels would take on colour values while staying invisible, and
        // later steps that raise their alpha could bring them out.
        if (p[3] <= 0.0f)
            return;
        p[0] += (color.r - p[0]) * k;
        p[1] += (color.g - p[1]) * k;
        p[2] += (color.b - p[2]) * k;
        break;
    case DRAW_BEHIND: {
        float pa = p[3];
        // What is there keeps its full weight pa, and the new colour only fills the part still
        // open. With pa 0.5 and k 1 the alpha becomes 1 and the colour is half old, half new; with
        // pa 1 nothing changes.
        float out_a = pa + k * (1.0f - pa);
        if (out_a <= 0.0f)
            return;
        p[0] = (p[0] * pa + color.r * k * (1.0f - pa)) / out_a;
        p[1] = (p[1] * pa + color.g * k * (1.0f - pa)) / out_a;
        p[2] = (p[2] * pa + color.b * k * (1.0f - pa)) / out_a;
        p[3] = out_a;
        break;
    }
    case DRAW_ERASE:
        // Only alpha drops; the red, green and blue stay in the pixel.
        p[3] *= 1.0f - k;
        break;
    case DRAW_REPLACE: {
        float ca = draw_clamp01(color.a);
        // Alpha moves in a straight line to the colour's own alpha, and the channels below move
        // the same way in premultiplied form before being divided back. Going halfway from an
        // opaque pixel to a clear colour gives alpha 0.5 with the old colour intact: (p - p * 0.5)
        // / 0.5 = p.
        float out_a = p[3] + (ca - p[3]) * coverage;
        if (out_a <= 0.0f) {
            p[0] = p[1] = p[2] = p[3] = 0.0f;
            return;
        }
        p[0] = (p[0] * p[3] + (color.r * ca - p[0] * p[3]) * coverage) / out_a;
        p[1] = (p[1] * p[3] + (color.g * ca - p[1] * p[3]) * coverage) / out_a;
        p[2] = (p[2] * p[3] + (color.b * ca - p[2] * p[3]) * coverage) / out_a;
        // Alpha is stored last because the three lines above still need the old p[3].
        p[3] = out_a;
        break;
    }
    }
}

void draw_clear(ASSET_CANVAS *canvas, DRAW_COLOR color)
{
    if (!canvas)
        return;
    // Counted in floats, not pixels. The first pixel is written before the loop, so the canvas
    // must hold at least one.
    size_t n = static_cast<size_t>(canvas->width) * canvas->height * 4;
    float *p = canvas->pixel;
    p[0] = color.r;
    p[1] = color.g;
    p[2] = color.b;
    p[3] = color.a;
    /* Copy what is filled onto the rest, doubling each time. */
    for (size_t done = 4; done < n;) {
        // The last copy is cut to what remains. With 3 pixels (n = 12) the steps are 4 and then 4
        // again, where plain doubling would write 8 and run past the end.
        size_t step = done < n - done ? done : n - done;
        std::memcpy(p + done, p, step * sizeof(float));
        done += step;
    }
}

/* ---- shapes by distance ------------------------------------------------- */

/* The smallest box holding `count` (x, y) points; count must be 1 or more. */
static void draw_point_extent(const float *xy, int count, float *x0, float *y0, float *x1, float *y1)
{
    *x0 = *x1 = xy[0];
    *y0 = *y1 = xy[1];
    for (int i = 1; i < count; i++) {
        *x0 = std::fmin(*x0, xy[i * 2]);
        *x1 = std::fmax(*x1, xy[i * 2]);
        *y0 = std::fmin(*y0, xy[i * 2 + 1]);
        *y1 = std::fmax(*y1, xy[i * 2 + 1]);
    }
}

/* Pixel bounds of a box, clipped to the canvas; false when nothing is
 * left. */
static bool draw_bounds(const ASSET_CANVAS *canvas, float x0, float y0, float x1, float y1, int *ix0, int *iy0,
                        int *ix1, int *iy1)
{
    // The comparisons are negated so that a NaN corner counts as an empty box and never reaches
    // the integer casts below.
    if (!canvas || !(x1 >= x0) || !(y1 >= y0))
        return false;
    *ix0 = std::max(0, static_cast<int>(std::floor(x0)) - 1);
    *iy0 = std::max(0, static_cast<int>(std::floor(y0)) - 1);
    *ix1 = std::min(canvas->width - 1, static_cast<int>(std::ceil(x1)) + 1);
    *iy1 = std::min(canvas->height - 1, static_cast<int>(std::ceil(y1)) + 1);
    // The bounds are inclusive and one pixel wider than the box on each side, which leaves room
    // for the half pixel of soft edge. A box from 10.2 to 12.6 gives 9..14; one wholly off the
    // canvas ends up with its first bound past its last.
    return *ix0 <= *ix1 && *iy0 <= *iy1;
}

/* Runs `sd(px, py)` on every pixel centre of the box and plots the
 * coverage it gives. */
template <typename F>
static void draw_shape(ASSET_CANVAS *canvas, float x0, float y0, float x1, float y1, DRAW_COLOR color, F sd)
{
    int ix0, iy0, ix1, iy1;
    if (!draw_bounds(canvas, x0, y0, x1, y1, &ix0, &iy0, &ix1, &iy1))
        return;
    for (int y = iy0; y <= iy1; y++)
        for (int x = ix0; x <= ix1; x++) {
            // The half-pixel offset turns a pixel index into its centre, the point for which
            // draw_coverage is defined.
            float c = draw_coverage(sd(x + 0.5f, y + 0.5f));
            if (c > 0.0f)
                draw_plot(canvas, x, y, color, c);
        }
}

void draw_fill_rect(ASSET_CANVAS *canvas, float x0, float y0, float x1, float y1, DRAW_COLOR color)
{
    // Corners may come in any order; draw_bounds would reject a reversed box, so they are sorted
    // first.
    if (x1 < x0)
        std::swap(x0, x1);
    if (y1 < y0)
        std::swap(y0, y1);
    int ix0, iy0, ix1, iy1;
    if (!draw_bounds(canvas, x0, y0, x1, y1, &ix0, &iy0, &ix1, &iy1))
        return;
    /* Exact area of the pixel inside the box. */
    for (int y = iy0; y <= iy1; y++) {
        // The height of the overlap between this pixel row and the box. The edges are
        // axis-aligned, so height times width is the true covered area, even for boxes thinner
        // than a pixel.
        float cy = std::fmax(0.0f, std::fmin(y + 1.0f, y1) - std::fmax(static_cast<float>(y), y0));
        if (cy <= 0.0f)
            continue;
        for (int x = ix0; x <= ix1; x++) {
            // From x0 = 2.25 to x1 = 4.5, pixel 2 gets 0.75, pixel 3 gets 1 and pixel 4 gets 0.5.
            float cx = std::fmax(0.0f, std::fmin(x + 1.0f, x1) - std::fmax(static_cast<float>(x), x0));
            if (cx > 0.0f)
                draw_plot(canvas, x, y, color, cx * cy);
        }
    }
}

void draw_fill_circle(ASSET_CANVAS *canvas, float cx, float cy, float radius, DRAW_COLOR color)
{
    if (!(radius > 0.0f))
        return;
    draw_shape(canvas, cx - radius, cy - radius, cx + radius, cy + radius, color,
               [=](float px, float py) { return std::hypot(px - cx, py - cy) - radius; });
}

void draw_fill_ellipse(ASSET_CANVAS *canvas, float cx, float cy, float rx, float ry, float angle,
                       DRAW_COLOR color)
{
    if (!(rx > 0.0f) || !(ry > 0.0f))
        return;
    float c = std::cos(angle), s = std::sin(angle);
    // The longer half-axis bounds the ellipse at any angle, so the box need not be fitted to the
    // turn; the extra pixels simply get no coverage.
    float reach = std::fmax(rx, ry);
    draw_shape(canvas, cx - reach, cy - reach, cx + reach, cy + reach, color, [=](float px, float py) {
        float dx = px - cx, dy = py - cy;
        // Turns the offset back by the angle, so that u runs along the rx axis and v along the ry
        // axis and the rest can treat the ellipse as upright.
        float u = dx * c + dy * s, v = -dx * s + dy * c;
        /* A close estimate of the distance to an ellipse's edge: the
         * implicit function divided by the length of its gradient. */
        float k0 = std::hypot(u / rx, v / ry);
        // k0 is 1 on the edge, and its gradient has length k1 / k0, hence the k0 * (k0 - 1) / k1
        // below. With both half-axes 10 and a point 12 away, k0 is 1.2 and k1 is 0.12, giving 2,
        // the exact distance for a circle.
        float k1 = std::hypot(u / (rx * rx), v / (ry * ry));
        // At the centre k0 and k1 are both 0 and the quotient would be NaN. The shorter half-axis
        // is the real depth there.
        if (k1 <= 1e-6f)
            return -std::fmin(rx, ry);
        return k0 * (k0 - 1.0f) / k1;
    });
}

void draw_ring(ASSET_CANVAS *canvas, float cx, float cy, float radius, float thickness, DRAW_COLOR color)
{
    if (!(thickness > 0.0f))
        return;
    float outer = radius + thickness * 0.5f;
    draw_shape(canvas, cx - outer, cy - outer, cx + outer, cy + outer, color, [=](float px, float py) {
        // The distance from the centre line of the band, less half its width. For radius 10 and
        // thickness 4, a point 11 from the centre gives -1 (inside) and one 13 away gives 1
        // (outside).
        return std::fabs(std::hypot(px - cx, py - cy) - radius) - thickness * 0.5f;
    });
}

void draw_arc(ASSET_CANVAS *canvas, float cx, float cy, float radius, float thickness, float a0, float a1,
              DRAW_COLOR color)
{
    if (!(thickness > 0.0f) || !(a1 > a0))
        return;
    // From one full turn on there are no ends to round off, and the angle test below could not
    // tell overlapping turns apart.
    if (a1 - a0 >= 2.0f * draw_pi) {
        draw_ring(canvas, cx, cy, radius, thickness, color);
        return;
    }
    float half = thickness * 0.5f;
    // The two end points on the centre line of the band; the round caps are discs of radius half
    // around them.
    float ex0 = cx + std::cos(a0) * radius, ey0 = cy + std::sin(a0) * radius;
    float ex1 = cx + std::cos(a1) * radius, ey1 = cy + std::sin(a1) * radius;
    float outer = radius + half;
    draw_shape(canvas, cx - outer, cy - outer, cx + outer, cy + outer, color, [=](float px, float py) {
        float a = std::atan2(py - cy, px - cx);
        /* Angle past a0, in 0..2 pi. */
        float t = std::fmod(a - a0, 2.0f * draw_pi);
        // fmod keeps the sign of its first argument, so angles before a0 come out negative. With
        // a0 = 3 and a = -3 the result is -6, which becomes about 0.283: just past a0, across the
        // seam of atan2.
        if (t < 0.0f)
            t += 2.0f * draw_pi;
        if (t <= a1 - a0)
            return std::fabs(std::hypot(px - cx, py - cy) - radius) - half;
        // Outside the swept angle only the caps can cover a pixel, so the nearer end point
        // decides.
        return std::fmin(std::hypot(px - ex0, py - ey0), std::hypot(px - ex1, py - ey1)) - half;
    });
}

/* Distance from (px, py) to the segment (ax, ay)-(bx, by). */
static float draw_segment_distance(float px, float py, float ax, float ay, float bx, float by)
{
    float dx = bx - ax, dy = by - ay;
    float len2 = dx * dx + dy * dy;
    // Where the point projects onto the segment, 0 at a and 1 at b. Clamping makes points beyond
    // an end measure to that end, which is what gives strokes their round caps. A segment of no
    // length uses t = 0 and acts as a single point.
    float t = len2 > 0.0f ? draw_clamp01(((px - ax) * dx + (py - ay) * dy) / len2) : 0.0f;
    return std::hypot(px - ax - t * dx, py - ay - t * dy);
}

void draw_line(ASSET_CANVAS *canvas, float x0, float y0, float x1, float y1, float thickness, DRAW_COLOR color)
{
    if (!(thickness > 0.0f))
        return;
    // The box grows by half on all sides because the caps reach that far past the end points.
    // Equal end points draw a disc.
    float half = thickness * 0.5f;
    draw_shape(canvas, std::fmin(x0, x1) - half, std::fmin(y0, y1) - half, std::fmax(x0, x1) + half,
               std::fmax(y0, y1) + half, color,
               [=](float px, float py) { return draw_segment_distance(px, py, x0, y0, x1, y1) - half; });
}

void draw_taper(ASSET_CANVAS *canvas, float x0, float y0, float w0, float x1, float y1, float w1,
                DRAW_COLOR color)
{
    // Negative widths count as 0, which is a pointed end. The stroke is dropped only when both
    // ends are that thin.
    float ra = std::fmax(0.0f, w0 * 0.5f), rb = std::fmax(0.0f, w1 * 0.5f);
    if (ra <= 0.0f && rb <= 0.0f)
        return;
    float reach = std::fmax(ra, rb);
    float bx = x1 - x0, by = y1 - y0;
    float h = bx * bx + by * by;
    float b = ra - rb;
    // h is the squared distance between the ends, so this asks whether that distance is no more
    // than the difference in radii. With ends 3 apart and radii 5 and 1, 9 <= 16 holds. Returning
    // here also keeps h above 0 and the square root below real.
    if (h <= b * b) {
        /* One end's circle holds the other: the stroke is that circle. */
        if (ra >= rb)
            draw_fill_circle(canvas, x0, y0, ra, color);
        else
            draw_fill_circle(canvas, x1, y1, rb, color);
        return;
    }
    // This vector points along the normal of the slanted side, with length sqrt(h). That length
    // cancels the scaling of qx and qy, so m comes out in pixels.
    float cxv = std::sqrt(h - b * b), cyv = b;
    draw_shape(canvas, std::fmin(x0, x1) - reach, std::fmin(y0, y1) - reach, std::fmax(x0, x1) + reach,
               std::fmax(y0, y1) + reach, color, [=](float px, float py) {
                   /* Exact distance to the hull of two circles. */
                   float qx0 = px - x0, qy0 = py - y0;
                   // Position in the stroke's own frame, in units of its length: qx is the
                   // distance from the axis and qy runs from 0 at the first end to 1 at the
                   // second. The stroke is symmetric, so fabs folds both sides into one.
                   float qx = std::fabs(qx0 * by - qy0 * bx) / h;
                   float qy = (qx0 * bx + qy0 * by) / h;
                   // k tells which part of the outline is nearest: below 0 the first circle, above
                   // cxv the second, and in between the straight side. With equal widths b is 0
                   // and the tests reduce to qy < 0 and qy > 1, as for a plain line.
                   float k = cxv * qy - cyv * qx;
                   float m = cxv * qx + cyv * qy;
                   float n = qx * qx + qy * qy;
                   if (k < 0.0f)
                       return std::sqrt(h * n) - ra;
                   // n + 1 - 2 * qy is qx squared plus (qy - 1) squared, the squared distance to
                   // the second end in the same units.
                   if (k > cxv)
                       return std::sqrt(h * (n + 1.0f - 2.0f * qy)) - rb;
                   return m - ra;
               });
}

void draw_polyline(ASSET_CANVAS *canvas, const float *xy, int count, float thickness, DRAW_COLOR color)
{
    if (!xy || count < 1 || !(thickness > 0.0f))
        return;
    float half = thickness * 0.5f;
    float x0, y0, x1, y1;
    draw_point_extent(xy, count, &x0, &y0, &x1, &y1);
    int ix0, iy0, ix1, iy1;
    if (!draw_bounds(canvas, x0 - half, y0 - half, x1 + half, y1 + half, &ix0, &iy0, &ix1, &iy1))
        return;
    /* Each segment only visits the pixels near it and keeps the highest
     * coverage per pixel; the pixels are painted once at the end, so
     * joints do not darken where segments overlap. */
    int w = ix1 - ix0 + 1, h = iy1 - iy0 + 1;
    // Holds only the clipped box, so indices into it are always taken relative to ix0 and iy0.
    std::vector<float> cover(static_cast<size_t>(w) * h, 0.0f);
    for (int i = 0; i < count; i++) {
        // The last point is paired with itself, giving a segment of no length. That is what makes
        // a single point draw as a dot; on longer lines it only repeats the final cap.
        int j = i + 1 < count ? i + 1 : i;
        float ax = xy[i * 2], ay = xy[i * 2 + 1], bx = xy[j * 2], by = xy[j * 2 + 1];
        // Clipped against the box of the whole line, which keeps every index into cover valid. A
        // segment off the canvas gets an empty range and its loops do not run.
        int sx0 = std::max(ix0, static_cast<int>(std::floor(std::fmin(ax, bx) - half)) - 1);
        int sy0 = std::max(iy0, static_cast<int>(std::floor(std::fmin(ay, by) - half)) - 1);
        int sx1 = std::min(ix1, static_cast<int>(std::ceil(std::fmax(ax, bx) + half)) + 1);
        int sy1 = std::min(iy1, static_cast<int>(std::ceil(std::fmax(ay, by) + half)) + 1);
        for (int y = sy0; y <= sy1; y++) {
            float *row = &cover[static_cast<size_t>(y - iy0) * w];
            for (int x = sx0; x <= sx1; x++) {
                // The same distance and coverage as draw_line, so a polyline of two points matches
                // a line between them.
                float c = draw_coverage(draw_segment_distance(x + 0.5f, y + 0.5f, ax, ay, bx, by) - half);
                if (c > row[x - ix0])
                    row[x - ix0] = c;
            }
        }
    }
    for (int y = iy0; y <= iy1; y++)
        for (int x = ix0; x <= ix1; x++) {
            float c = cover[static_cast<size_t>(y - iy0) * w + (x - ix0)];
            if (c > 0.0f)
                draw_plot(canvas, x, y, color, c);
        }
}

/* ---- polygons ----------------------------------------------------------- */

void draw_fill_polygon(ASSET_CANVAS *canvas, const float *xy, int count, DRAW_COLOR color)
{
    if (!canvas || !xy || count < 3)
        return;
    float x0, y0, x1, y1;
    draw_point_extent(xy, count, &x0, &y0, &x1, &y1);
    int ix0, iy0, ix1, iy1;
    if (!draw_bounds(canvas, x0, y0, x1, y1, &ix0, &iy0, &ix1, &iy1))
        return;
    // Vertical coverage comes in steps of 1/5, sampled at 0.1, 0.3, 0.5, 0.7 and 0.9 of the row,
    // while horizontal coverage is exact.
    const int sub = 5; /* sub-scanlines per pixel row */
    int span_width = ix1 - ix0 + 1;
    std::vector<float> row(static_cast<size_t>(span_width));
    // A place where an edge meets the sub-scanline; dir is 1 where the edge runs towards larger y
    // and -1 where it runs back.
    struct Crossing {
        float x;
        int dir;
    };
    std::vector<Crossing> crossings;
    // An edge crosses a sub-scanline at most once, so this is enough for any row and the vector
    // does not grow inside the loops.
    crossings.reserve(static_cast<size_t>(count));
    for (int y = iy0; y <= iy1; y++) {
        std::fill(row.begin(), row.end(), 0.0f);
        bool any = false;
        for (int s = 0; s < sub; s++) {
            float sy = y + (s + 0.5f) / sub;
            crossings.clear();
            for (int i = 0; i < count; i++) {
                // The modulo joins the last point to the first, so callers need not repeat the
                // starting point.
                int j = (i + 1) % count;
                float ax = xy[i * 2], ay = xy[i * 2 + 1], bx = xy[j * 2], by = xy[j * 2 + 1];
                // An end lying exactly on the line counts as above it, so a shared corner is not
                // counted twice. With corners at y 2, 5 and 8 and sy = 5, the edge 2 to 5 gives
                // nothing and 5 to 8 gives one crossing. Horizontal edges never match, so by - ay
                // is not 0 below.
                if ((ay <= sy && by > sy) || (by <= sy && ay > sy)) {
                    float t = (sy - ay) / (by - ay);
                    crossings.push_back({ax + t * (bx - ax), by > ay ? 1 : -1});
                }
            }
            if (crossings.size() < 2)
                continue;
            std::sort(crossings.begin(), crossings.end(),
                      [](const Crossing &a, const Crossing &b) { return a.x < b.x; });
            int winding = 0;
            for (size_t c = 0; c + 1 < crossings.size(); c++) {
                // Added before any clipping, since edges left of the canvas still decide whether
                // the visible part is inside.
                winding += crossings[c].dir;
                // Non-zero rule: where the outline overlaps itself the winding may go 1, 2, 1, 0,
                // and the whole stretch up to the 0 is filled.
                if (winding == 0)
                    continue;
                /* Span crossings[c].x .. crossings[c + 1].x is inside. */
                float sa = std::fmax(crossings[c].x, static_cast<float>(ix0));
                // The limit is the right edge of the last pixel, so pb can become ix1 + 1, one
                // past the row buffer; the test on pb further down guards that case.
                float sb = std::fmin(crossings[c + 1].x, static_cast<float>(ix1 + 1));
                if (sb <= sa)
                    continue;
                any = true;
                int pa = static_cast<int>(std::floor(sa)), pb = static_cast<int>(std::floor(sb));
                float w = 1.0f / sub;
                // Both ends in one pixel: only the width between them counts. The general case
                // below would add the two ends separately and cover too much.
                if (pa == pb) {
                    row[static_cast<size_t>(pa - ix0)] += (sb - sa) * w;
                    continue;
                }
                // A span from 2.5 to 4.25 adds 0.5 to pixel 2, 1 to pixel 3 and 0.25 to pixel 4,
                // each times the sub-scanline's share of 0.2.
                row[static_cast<size_t>(pa - ix0)] += (pa + 1.0f - sa) * w;
                for (int p = pa + 1; p < pb; p++)
                    row[static_cast<size_t>(p - ix0)] += w;
                if (pb <= ix1)
                    row[static_cast<size_t>(pb - ix0)] += (sb - pb) * w;
            }
        }
        if (!any)
            continue;
        for (int x = ix0; x <= ix1; x++) {
            float c = row[static_cast<size_t>(x - ix0)];
            // Drops faint remainders. Sums a little over 1 from rounding need no care here, as
            // draw_plot caps coverage.
            if (c > 0.001f)
                draw_plot(canvas, x, y, color, c);
        }
    }
}

/* ---- fills -------------------------------------------------------------- */

void draw_linear_gradient(ASSET_CANVAS *canvas, float x0, float y0, float x1, float y1, DRAW_COLOR c0,
                          DRAW_COLOR c1)
{
    if (!canvas)
        return;
    float dx = x1 - x0, dy = y1 - y0;
    float len2 = dx * dx + dy * dy;
    for (int y = 0; y < canvas->height; y++)
        for (int x = 0; x < canvas->width; x++) {
            // The pixel centre projected onto the line from start to end, as a fraction of its
            // length. From x 0 to 10, pixel 4 gets 0.45. Values past either end are clamped in
            // draw_mix, and when both points coincide the whole canvas gets c0.
            float t = len2 > 0.0f ? ((x + 0.5f - x0) * dx + (y + 0.5f - y0) * dy) / len2 : 0.0f;
            draw_plot(canvas, x, y, draw_mix(c0, c1, t), 1.0f);
        }
}

void draw_radial_gradient(ASSET_CANVAS *canvas, float cx, float cy, float radius, DRAW_COLOR c0, DRAW_COLOR c1)
{
    if (!canvas)
        return;
    for (int y = 0; y < canvas->height; y++)
        for (int x = 0; x < canvas->width; x++) {
            float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy);
            // Coverage is 1 everywhere, so the alpha of the mixed colour alone sets the strength.
            // A radius of 0 or less paints plain c1.
            draw_plot(canvas, x, y, draw_mix(c0, c1, radius > 0.0f ? d / radius : 1.0f), 1.0f);
        }
}

void draw_glow(ASSET_CANVAS *canvas, float cx, float cy, float radius, DRAW_COLOR color)
{
    if (!canvas || !(radius > 0.0f))
        return;
    int ix0, iy0, ix1, iy1;
    if (!draw_bounds(canvas, cx - radius, cy - radius, cx + radius, cy + radius, &ix0, &iy0, &ix1, &iy1))
        return;
    // Saved only after the early returns, so no path leaves the mode switched.
    DRAW_MODE old = draw_mode;
    draw_mode = DRAW_ADD;
    for (int y = iy0; y <= iy1; y++)
        for (int x = ix0; x <= ix1; x++) {
            // Falls from 1 at the centre to 0 at the radius; squaring it below lets the light run
            // out gently at the rim. Halfway out the strength is 0.25.
            float t = 1.0f - std::hypot(x + 0.5f - cx, y + 0.5f - cy) / radius;
            if (t > 0.0f)
                draw_plot(canvas, x, y, color, t * t);
        }
    draw_mode = old;
}

/* ---- whole-canvas effects ---------------------------------------------- */

void draw_outline(ASSET_CANVAS *canvas, float width, DRAW_COLOR color)
{
    if (!canvas || !(width > 0.0f))
        return;
    int w = canvas->width, h = canvas->height;
    // A copy of the alpha as it was. The loop below raises alpha on the canvas as it goes, and
    // reading that back would let the rim grow from its own pixels.
    std::vector<float> alpha(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < alpha.size(); i++)
        alpha[i] = canvas->pixel[i * 4 + 3];
    // Coverage ends at width + 0.5 from a pixel, so nothing farther away needs a look: a width of
    // 2 searches 3 pixels each way. The work per pixel grows with the square of this.
    int reach = static_cast<int>(std::ceil(width + 0.5f));
    /* Only the box round what is covered can gain an outline. */
    int bx0 = w, by0 = h, bx1 = -1, by1 = -1;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (alpha[static_cast<size_t>(y) * w + x] > 0.0f) {
                bx0 = std::min(bx0, x);
                bx1 = std::max(bx1, x);
                by0 = std::min(by0, y);
                by1 = std::max(by1, y);
            }
    // Still at its starting value, so no pixel is covered and there is nothing to outline.
    if (bx1 < 0)
        return;
    bx0 = std::max(0, bx0 - reach);
    by0 = std::max(0, by0 - reach);
    bx1 = std::min(w - 1, bx1 + reach);
    by1 = std::min(h - 1, by1 + reach);
    DRAW_MODE old = draw_mode;
    // Opaque pixels stay as they are in this mode, while the half-covered edge pixels get the
    // outline colour underneath, so no light seam remains between shape and rim.
    draw_mode = DRAW_BEHIND;
    for (int y = by0; y <= by1; y++)
        for (int x = bx0; x <= bx1; x++) {
            float best = 0.0f;
            for (int dy = -reach; dy <= reach; dy++) {
                int yy = y + dy;
                if (yy < 0 || yy >= h)
                    continue;
                for (int dx = -reach; dx <= reach; dx++) {
                    int xx = x + dx;
                    if (xx < 0 || xx >= w)
                        continue;
                    float a = alpha[static_cast<size_t>(yy) * w + xx];
                    // c is at most 1, so a * c cannot beat best here, and the square root is
                    // saved.
                    if (a <= best)
                        continue;
                    // Each covered pixel acts as a disc of radius width. For width 2, an offset of
                    // (2, 1) is 2.236 away and gives 0.264.
                    float c = draw_clamp01(width + 0.5f - std::hypot(static_cast<float>(dx), static_cast<float>(dy)));
                    best = std::fmax(best, a * c);
                }
            }
            if (best > 0.0f)
                draw_plot(canvas, x, y, color, best);
        }
    draw_mode = old;
}

/* One box pass of radius r along rows (step 1) or columns, on
 * premultiplied data; outside the canvas counts as clear. */
static void draw_box_pass(std::vector<float> &data, int w, int h, int r, bool rows)
{
    int lines = rows ? h : w, len = rows ? w : h;
    // Distance in floats between neighbours along the line: one pixel for rows, a whole row for
    // columns. This lets one loop serve both directions.
    size_t step = rows ? 4 : static_cast<size_t>(w) * 4;
    // Results overwrite data in place, but the sliding sum must still subtract original values, so
    // each line is copied first.
    std::vector<float> line(static_cast<size_t>(len) * 4);
    // The divisor stays the full window even at the border, so pixels near the canvas edge lose
    // alpha.
    float norm = 1.0f / (2 * r + 1);
    for (int l = 0; l < lines; l++) {
        size_t base = rows ? static_cast<size_t>(l) * w * 4 : static_cast<size_t>(l) * 4;
        for (int i = 0; i < len; i++)
            for (int c = 0; c < 4; c++)
                line[static_cast<size_t>(i) * 4 + c] = data[base + i * step + c];
        // Starts as the window round pixel 0, of which only the part inside the canvas adds
        // anything.
        float sum[4] = {0, 0, 0, 0};
        for (int i = -r; i <= r; i++)
            if (i >= 0 && i < len)
                for (int c = 0; c < 4; c++)
                    sum[c] += line[static_cast<size_t>(i) * 4 + c];
        for (int i = 0; i < len; i++) {
            for (int c = 0; c < 4; c++)
                data[base + i * step + c] = sum[c] * norm;
            // Slides the window by one: with r = 2, moving on from pixel 3 drops pixel 1 and takes
            // in pixel 6. The cost per pixel is therefore the same for any radius.
            int out = i - r, in = i + r + 1;
            for (int c = 0; c < 4; c++) {
                if (out >= 0)
                    sum[c] -= line[static_cast<size_t>(out) * 4 + c];
                if (in < len)
                    sum[c] += line[static_cast<size_t>(in) * 4 + c];
            }
        }
    }
}

void draw_blur(ASSET_CANVAS *canvas, int radius)
{
    if (!canvas || radius < 1)
        return;
    int w = canvas->width, h = canvas->height;
    size_t n = static_cast<size_t>(w) * h;
    // Working copy with colour multiplied by alpha, so that each pixel weighs in by how much it
    // covers.
    std::vector<float> data(n * 4);
    for (size_t i = 0; i < n; i++) {
        float a = canvas->pixel[i * 4 + 3];
        for (int c = 0; c < 3; c++)
            data[i * 4 + c] = canvas->pixel[i * 4 + c] * a;
        data[i * 4 + 3] = a;
    }
    // Each of the three passes uses about half the radius. A radius of 4 gives r = 2, a window of
    // 5 pixels, and a total spread of at most 6 pixels.
    int r = std::max(1, (radius + 1) / 2);
    for (int pass = 0; pass < 3; pass++) {
        draw_box_pass(data, w, h, r, true);
        draw_box_pass(data, w, h, r, false);
    }
    for (size_t i = 0; i < n; i++) {
        float a = data[i * 4 + 3];
        // Divides the alpha back out to return to straight colour. Nearly clear pixels are set to
        // 0 instead, as the quotient would be mostly rounding error.
        for (int c = 0; c < 3; c++)
            canvas->pixel[i * 4 + c] = a > 1e-6f ? std::fmin(1.0f, data[i * 4 + c] / a) : 0.0f;
        canvas->pixel[i * 4 + 3] = a > 1e-6f ? std::fmin(1.0f, a) : 0.0f;
    }
}

void draw_fade(ASSET_CANVAS *canvas, float factor)
{
    if (!canvas)
        return;
    size_t n = static_cast<size_t>(canvas->width) * canvas->height;
    // Factors above 1 strengthen partly clear pixels up to full alpha; colour is left alone.
    for (size_t i = 0; i < n; i++)
        canvas->pixel[i * 4 + 3] = draw_clamp01(canvas->pixel[i * 4 + 3] * factor);
}

/* ---- noise -------------------------------------------------------------- */

float draw_hash(int32_t x, int32_t y, uint32_t seed)
{
    // The casts to unsigned make negative coordinates valid and let the products wrap in a defined
    // way, so a cell hashes alike on every platform.
    uint32_t h = static_cast<uint32_t>(x) * 0x8DA6B343u ^ static_cast<uint32_t>(y) * 0xD8163841u ^
                 seed * 0xCB1AB31Fu;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    // Keeps the top 24 bits, which a float holds exactly. The largest result is 16777215 /
    // 16777216, so 1 itself is never returned.
    return (h >> 8) * (1.0f / 16777216.0f);
}

float draw_noise(float x, float y, uint32_t seed)
{
    // floor, not a cast, so that cells continue evenly below 0: x = -0.3 lies in cell -1 with tx =
    // 0.7.
    float fx = std::floor(x), fy = std::floor(y);
    int32_t ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy);
    float tx = x - fx, ty = y - fy;
    // Eases the fraction so the slope is 0 at cell borders, which hides creases between cells;
    // 0.25 becomes 0.15625.
    tx = tx * tx * (3.0f - 2.0f * tx);
    ty = ty * ty * (3.0f - 2.0f * ty);
    // Neighbouring cells share corners and hash them to the same values, so the noise joins
    // without steps.
    float a = draw_hash(ix, iy, seed), b = draw_hash(ix + 1, iy, seed);
    float c = draw_hash(ix, iy + 1, seed), d = draw_hash(ix + 1, iy + 1, seed);
    float top = a + (b - a) * tx, bottom = c + (d - c) * tx;
    return top + (bottom - top) * ty;
}

float draw_fbm(float x, float y, int octaves, uint32_t seed)
{
    float sum = 0.0f, weight = 1.0f, total = 0.0f;
    /* Off the axes from the first octave on, so the lattice of the value
     * noise does not show as faint rows and columns. */
    float rx = x * 0.8f - y * 0.6f, ry = x * 0.6f + y * 0.8f;
    x = rx;
    y = ry;
    for (int i = 0; i < octaves; i++) {
        // Every octave gets its own seed, so the layers do not repeat one pattern at different
        // sizes.
        sum += draw_noise(x, y, seed + static_cast<uint32_t>(i) * 101u) * weight;
        total += weight;
        weight *= 0.5f;
        /* Turn each octave a little so the lattice does not line up. */
        float nx = x * 1.6f - y * 1.2f, ny = x * 1.2f + y * 1.6f;
        // The factors 1.6 and 1.2 form a turn combined with a doubling, as their squares add up to
        // 4. The shift moves the origin, which would otherwise land on a lattice corner in every
        // octave.
        x = nx + 17.3f;
        y = ny + 5.9f;
    }
    // Dividing by the sum of weights (1.75 for three octaves) brings the result back to 0..1. With
    // no octaves the result is 0.
    return total > 0.0f ? sum / total : 0.0f;
}

/* ---- copying canvases -------------------------------------------------- */

void draw_canvas(ASSET_CANVAS *dst, const ASSET_CANVAS *src, int x, int y, int scale)
{
    if (!dst || !src || scale < 1)
        return;
    for (int sy = 0; sy < src->height; sy++)
        for (int sx = 0; sx < src->width; sx++) {
            const float *p = src->pixel + (static_cast<size_t>(sy) * src->width + sx) * 4;
            // A clear source pixel changes nothing in the other modes, but under DRAW_REPLACE it
            // has to clear the target.
            if (p[3] <= 0.0f && draw_mode != DRAW_REPLACE)
                continue;
            // The source alpha travels in the colour and coverage stays 1, so each mode treats it
            // as it would a painted colour's alpha.
            DRAW_COLOR c = draw_rgba(p[0], p[1], p[2], p[3]);
            for (int by = 0; by < scale; by++)
                for (int bx = 0; bx < scale; bx++)
                    draw_plot(dst, x + sx * scale + bx, y + sy * scale + by, c, 1.0f);
        }
}

/* Premultiplied source pixel, clear outside. */
static void draw_fetch(const ASSET_CANVAS *src, int x, int y, float out[4])
{
    if (x < 0 || y < 0 || x >= src->width || y >= src->height) {
        out[0] = out[1] = out[2] = out[3] = 0.0f;
        return;
    }
    const float *p = src->pixel + (static_cast<size_t>(y) * src->width + x) * 4;
    // Premultiplied so that clear neighbours add no colour of their own when
    // draw_canvas_transformed mixes four of these.
    out[0] = p[0] * p[3];
    out[1] = p[1] * p[3];
    out[2] = p[2] * p[3];
    out[3] = p[3];
}

void draw_canvas_transformed(ASSET_CANVAS *dst, const ASSET_CANVAS *src, float cx, float cy, float angle,
                             float scale, DRAW_COLOR tint)
{
    if (!dst || !src || !(scale > 0.0f))
        return;
    // Half the diagonal holds the picture at any angle; the extra pixel leaves room for the soft
    // border.
    float reach = 0.5f * std::hypot(static_cast<float>(src->width), static_cast<float>(src->height)) * scale + 1.0f;
    int ix0, iy0, ix1, iy1;
    if (!draw_bounds(dst, cx - reach, cy - reach, cx + reach, cy + reach, &ix0, &iy0, &ix1, &iy1))
        return;
    float c = std::cos(angle), s = std::sin(angle);
    for (int y = iy0; y <= iy1; y++)
        for (int x = ix0; x <= ix1; x++) {
            float dx = x + 0.5f - cx, dy = y + 0.5f - cy;
            /* Back to source coordinates (the inverse turn). */
            float u = (dx * c + dy * s) / scale + src->width * 0.5f - 0.5f;
            // The final half pixel makes whole numbers fall on source pixel centres. For a source
            // 32 high, the target's centre gives v = 15.5, halfway between rows 15 and 16.
            float v = (-dx * s + dy * c) / scale + src->height * 0.5f - 0.5f;
            // Beyond these limits all four samples would lie outside the source and be clear.
            if (u < -1.0f || v < -1.0f || u > src->width || v > src->height)
                continue;
            int u0 = static_cast<int>(std::floor(u)), v0 = static_cast<int>(std::floor(v));
            float fu = u - u0, fv = v - v0;
            float p00[4], p10[4], p01[4], p11[4], m[4];
            // Samples just outside the source come back clear, so the border of the turned picture
            // fades out instead of ending in steps.
            draw_fetch(src, u0, v0, p00);
            draw_fetch(src, u0 + 1, v0, p10);
            draw_fetch(src, u0, v0 + 1, p01);
            draw_fetch(src, u0 + 1, v0 + 1, p11);
            for (int i = 0; i < 4; i++)
                m[i] = (p00[i] * (1 - fu) + p10[i] * fu) * (1 - fv) + (p01[i] * (1 - fu) + p11[i] * fu) * fv;
            // Skips pixels that would stay invisible and keeps the division by m[3] below away
            // from 0.
            if (m[3] <= 1e-5f)
                continue;
            // Colour is divided back to straight form before tinting, since draw_plot applies
            // alpha itself; the tint's alpha scales the opacity of the whole picture.
            DRAW_COLOR col = draw_rgba(m[0] / m[3] * tint.r, m[1] / m[3] * tint.g, m[2] / m[3] * tint.b,
                                       m[3] * tint.a);
            draw_plot(dst, x, y, col, 1.0f);
        }
}
