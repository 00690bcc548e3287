// The framework's symbol constants and style table, made once when the
// plug-in is loaded (static initialisation, before any host call into the
// plug-in). Including this header in any unit of a plug-in builds them.
// Read-only afterwards: [any].
#pragma once

#include "zell_atom.h"

#include <cstdint>
#include <map>

namespace lx9 {
namespace zell {

/// Attribute styles: 0 none; 8 marks a time attribute (no style name).
enum class style : int32_t {
    none = 0,
    text = 1,
    onoff = 2,
    enum_ = 3,
    enumindex = 4,
    rect = 5,
    font = 6,
    file = 7,
    time = 8,
    color = 9,
};

namespace detail {

/// Interns the host texts the framework and its classes use, in a fixed
/// order, before the constants below are made.
struct interned_texts {
    interned_texts() {
        static const char* const texts[] = {
            "box", "nobox", "", "#B", "#D", "#P", "float", "float32", "float64", "getmatrix",
            "long", "modified", "symbol", "list", "bang", "getname", "zavo", "_preset", "size",
            "time", "value", "attr_modified", "globalsymbol_binding", "binding",
            "globalsymbol_unbinding", "unbinding", "buffer_modified",
            // The host's colour names (an attribute's default colour is one of them).
            "surface_bg", "control_bg", "control_text_bg", "control_fg", "control_fg_on",
            "control_fg_off", "control_selection", "control_zombie", "value_arc", "value_bar",
            "active_automation", "inactive_automation", "macro_assigned", "contrast_frame",
            "key_assignment", "midi_assignment", "macro_assignment", "assignment_text_bg",
            "control_fg_zombie", "value_arc_zombie", "numbox_triangle", "macro_title", "selection",
            "led_bg", "meter_bg", "surface_frame", "control_fg_off_zombie", "control_fg_on_zombie",
            "focus_frame", "dial_triangle", "dial_fg", "dial_needle", "dial_fg_zombie",
            "dial_needle_zombie", "control_text_zombie", "control_text_selection",
            "control_fill_handle", "lcd_bg", "lcd_frame", "lcd_control_fg", "lcd_control_fg_alt",
            "lcd_control_fg_zombie", "freeze_color", "threshold_line_color",
            "gain_reduction_line_color", "input_curve_color", "input_curve_outline_color",
            "output_curve_color", "output_curve_outline_color", "spectrum_default_color",
            "spectrum_alternative_color", "spectrum_grid_lines", "retro_display_scale_text",
        };
        for (const char* t : texts)
            zavo::gensym(t);
    }
};

inline const interned_texts interned_texts_instance;

} // namespace detail

inline const symbol k_sym_box{"box"};
inline const symbol k_sym__empty{""};
inline const symbol k_sym__pound_d{"#D"};
inline const symbol k_sym_float64{"float64"};
inline const symbol k_sym_long{"long"};
inline const symbol k_sym_modified{"modified"};
inline const symbol k_sym_symbol{"symbol"};
inline const symbol k_sym_bang{"bang"};
inline const symbol k_sym_getname{"getname"};
inline const symbol k_sym_zavo{"zavo"};
inline const symbol k_sym__preset{"_preset"};
inline const symbol k_sym_value{"value"};

/// Style number to host style name; styles without an entry (none, time)
/// have no name.
inline const std::map<style, symbol> style_symbols{
    {style::text, symbol("text")},   {style::onoff, symbol("onoff")},
    {style::enum_, symbol("enum")},  {style::enumindex, symbol("enumindex")},
    {style::rect, symbol("rect")},   {style::font, symbol("font")},
    {style::file, symbol("file")},   {style::color, symbol("rgba")},
};

/// The host style name of a style, or the empty symbol.
inline symbol style_symbol(style s) {
    const auto it = style_symbols.find(s);
    return it == style_symbols.end() ? k_sym__empty : it->second;
}

} // namespace zell
} // namespace lx9
