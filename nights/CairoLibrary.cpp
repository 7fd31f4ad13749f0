// The functions of libcairo that the pictures (nights/Pictures.h) and their
// tests use, each a forwarder to the library's own, which is loaded at the
// first call (platform/LazyLibrary.h): a command that never draws never
// loads it, nor the font and image libraries it brings. Unlike the other
// lazily loaded libraries, whose every function is given, only the
// functions used are given here (<cairo.h> declares some four hundred); a
// use of another fails to link until its line is added. The compiler checks
// each line against the header.
#include "platform/LazyLibrary.h"

#include <cairo.h>

namespace {

TLazyLibrary& cairoLibrary()
{
    static TLazyLibrary library("libcairo.so.2", "The drawing library (Cairo)");
    return library;
}

} // namespace

#define LUMIVAR_LIBRARY cairoLibrary

// Surfaces.
LUMIVAR_FORWARD(cairo_image_surface_create, (cairo_format_t format, int width, int height),
                (format, width, height))
LUMIVAR_FORWARD(cairo_image_surface_create_for_data,
                (unsigned char* data, cairo_format_t format, int width, int height, int stride),
                (data, format, width, height, stride))
LUMIVAR_FORWARD(cairo_image_surface_create_from_png, (const char* filename), (filename))
LUMIVAR_FORWARD(cairo_image_surface_get_data, (cairo_surface_t * surface), (surface))
LUMIVAR_FORWARD(cairo_image_surface_get_format, (cairo_surface_t * surface), (surface))
LUMIVAR_FORWARD(cairo_image_surface_get_width, (cairo_surface_t * surface), (surface))
LUMIVAR_FORWARD(cairo_image_surface_get_height, (cairo_surface_t * surface), (surface))
LUMIVAR_FORWARD(cairo_image_surface_get_stride, (cairo_surface_t * surface), (surface))
LUMIVAR_FORWARD(cairo_format_stride_for_width, (cairo_format_t format, int width), (format, width))
LUMIVAR_FORWARD(cairo_surface_write_to_png, (cairo_surface_t * surface, const char* filename),
                (surface, filename))
LUMIVAR_FORWARD(cairo_surface_flush, (cairo_surface_t * surface), (surface))
LUMIVAR_FORWARD(cairo_surface_mark_dirty, (cairo_surface_t * surface), (surface))
LUMIVAR_FORWARD(cairo_surface_status, (cairo_surface_t * surface), (surface))
LUMIVAR_FORWARD(cairo_surface_destroy, (cairo_surface_t * surface), (surface))
LUMIVAR_FORWARD(cairo_status_to_string, (cairo_status_t status), (status))

// Drawing.
LUMIVAR_FORWARD(cairo_create, (cairo_surface_t * target), (target))
LUMIVAR_FORWARD(cairo_destroy, (cairo_t * cr), (cr))
LUMIVAR_FORWARD(cairo_status, (cairo_t * cr), (cr))
LUMIVAR_FORWARD(cairo_save, (cairo_t * cr), (cr))
LUMIVAR_FORWARD(cairo_restore, (cairo_t * cr), (cr))
LUMIVAR_FORWARD(cairo_set_source_rgb, (cairo_t * cr, double red, double green, double blue),
                (cr, red, green, blue))
LUMIVAR_FORWARD(cairo_set_source_rgba,
                (cairo_t * cr, double red, double green, double blue, double alpha),
                (cr, red, green, blue, alpha))
LUMIVAR_FORWARD(cairo_set_line_width, (cairo_t * cr, double width), (cr, width))
LUMIVAR_FORWARD(cairo_set_dash, (cairo_t * cr, const double* dashes, int num_dashes, double offset),
                (cr, dashes, num_dashes, offset))
LUMIVAR_FORWARD(cairo_set_antialias, (cairo_t * cr, cairo_antialias_t antialias), (cr, antialias))
LUMIVAR_FORWARD(cairo_set_line_join, (cairo_t * cr, cairo_line_join_t line_join), (cr, line_join))
LUMIVAR_FORWARD(cairo_paint, (cairo_t * cr), (cr))
LUMIVAR_FORWARD(cairo_new_path, (cairo_t * cr), (cr))
LUMIVAR_FORWARD(cairo_new_sub_path, (cairo_t * cr), (cr))
LUMIVAR_FORWARD(cairo_close_path, (cairo_t * cr), (cr))
LUMIVAR_FORWARD(cairo_move_to, (cairo_t * cr, double x, double y), (cr, x, y))
LUMIVAR_FORWARD(cairo_line_to, (cairo_t * cr, double x, double y), (cr, x, y))
LUMIVAR_FORWARD(cairo_rectangle, (cairo_t * cr, double x, double y, double width, double height),
                (cr, x, y, width, height))
LUMIVAR_FORWARD(cairo_arc,
                (cairo_t * cr, double xc, double yc, double radius, double angle1, double angle2),
                (cr, xc, yc, radius, angle1, angle2))
LUMIVAR_FORWARD(cairo_fill, (cairo_t * cr), (cr))
LUMIVAR_FORWARD(cairo_fill_preserve, (cairo_t * cr), (cr))
LUMIVAR_FORWARD(cairo_stroke, (cairo_t * cr), (cr))
LUMIVAR_FORWARD(cairo_clip, (cairo_t * cr), (cr))
LUMIVAR_FORWARD(cairo_reset_clip, (cairo_t * cr), (cr))
LUMIVAR_FORWARD(cairo_translate, (cairo_t * cr, double tx, double ty), (cr, tx, ty))
LUMIVAR_FORWARD(cairo_rotate, (cairo_t * cr, double angle), (cr, angle))

// The toy text interface.
LUMIVAR_FORWARD(cairo_select_font_face,
                (cairo_t * cr, const char* family, cairo_font_slant_t slant,
                 cairo_font_weight_t weight),
                (cr, family, slant, weight))
LUMIVAR_FORWARD(cairo_set_font_size, (cairo_t * cr, double size), (cr, size))
LUMIVAR_FORWARD(cairo_text_extents, (cairo_t * cr, const char* utf8, cairo_text_extents_t* extents),
                (cr, utf8, extents))
LUMIVAR_FORWARD(cairo_font_extents, (cairo_t * cr, cairo_font_extents_t* extents), (cr, extents))
LUMIVAR_FORWARD(cairo_show_text, (cairo_t * cr, const char* utf8), (cr, utf8))

#undef LUMIVAR_LIBRARY
