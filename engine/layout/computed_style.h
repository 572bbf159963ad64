// The computed style of an element: one record per distinct style, shared
// between the elements that have it. Every enumerated field holds the index
// of its keyword in the CSS keyword list of its property, 0 always meaning
// "inherit"; every length field is a (type, value) pair. Declaration blocks
// (css_parser.h) write into it; style computation fills in what they leave.
#pragma once

#include <cstdint>

#include "foundation/lvstring.h"
#include "foundation/refcount.h"

// Type of an LVCssValue.
enum LVCssValueType : int32_t {
    css_val_inherited = 0,    // take the parent's value
    css_val_unspecified = 1,  // no value
    css_val_px = 2,           // whole pixels
    css_val_em = 3,           // fixed point, 8 fractional bits
    css_val_ex = 4,
    css_val_in = 5,
    css_val_cm = 6,
    css_val_mm = 7,
    css_val_pt = 8,
    css_val_pc = 9,
    css_val_percent = 10,  // whole percent
    css_val_color = 11,    // 0xRRGGBB
};

// A length or colour: type and signed 32-bit value.
struct LVCssValue {
    int32_t type = css_val_inherited;
    int32_t value = 0;
    bool operator==(const LVCssValue&) const = default;
};

// 8 fractional bits of the fixed-point units.
constexpr int32_t kCssFixedOne = 256;

enum css_display_t : int32_t {
    css_d_inherit = 0,
    css_d_inline,
    css_d_block,
    css_d_list_item,
    css_d_run_in,
    css_d_compact,
    css_d_marker,
    css_d_table,
    css_d_inline_table,
    css_d_table_row_group,
    css_d_table_header_group,
    css_d_table_footer_group,
    css_d_table_row,
    css_d_table_column_group,
    css_d_table_column,
    css_d_table_cell,
    css_d_table_caption,
    css_d_none,  // 17
};

enum css_white_space_t : int32_t {
    css_ws_inherit = 0,
    css_ws_normal,
    css_ws_pre,
    css_ws_nowrap,
};

enum css_text_align_t : int32_t {
    css_ta_inherit = 0,
    css_ta_left,
    css_ta_right,
    css_ta_center,
    css_ta_justify,
};

enum css_text_decoration_t : int32_t {
    css_td_inherit = 0,
    css_td_none,
    css_td_underline,
    css_td_overline,
    css_td_line_through,
    css_td_blink,
};

enum css_hyphenate_t : int32_t {
    css_hyph_inherit = 0,
    css_hyph_none,
    css_hyph_auto,
};

enum css_vertical_align_t : int32_t {
    css_va_inherit = 0,
    css_va_baseline,
    css_va_sub,
    css_va_super,
    css_va_top,
    css_va_text_top,
    css_va_middle,
    css_va_bottom,
    css_va_text_bottom,
};

enum css_font_family_t : int32_t {
    css_ff_inherit = 0,
    css_ff_serif,
    css_ff_sans_serif,
    css_ff_cursive,
    css_ff_fantasy,
    css_ff_monospace,
};

enum css_font_style_t : int32_t {
    css_fs_inherit = 0,
    css_fs_normal,
    css_fs_italic,
    css_fs_oblique,
};

enum css_font_weight_t : int32_t {
    css_fw_inherit = 0,
    css_fw_normal,
    css_fw_bold,
    css_fw_bolder,
    css_fw_lighter,
    css_fw_100,  // 5
    css_fw_200,
    css_fw_300,
    css_fw_400,  // 8
    css_fw_500,
    css_fw_600,  // 10
    css_fw_700,
    css_fw_800,
    css_fw_900,  // 13
};

enum css_page_break_t : int32_t {
    css_pb_inherit = 0,
    css_pb_auto,
    css_pb_always,
    css_pb_avoid,
    css_pb_left,
    css_pb_right,
};

enum css_list_style_type_t : int32_t {
    css_lst_inherit = 0,
    css_lst_disc,
    css_lst_circle,
    css_lst_square,
    css_lst_decimal,
    css_lst_lower_roman,
    css_lst_upper_roman,
    css_lst_lower_alpha,
    css_lst_upper_alpha,
    css_lst_none,
    css_lst_decimal_leading_zero,
};

enum css_list_style_position_t : int32_t {
    css_lsp_inherit = 0,
    css_lsp_inside,
    css_lsp_outside,
};

enum css_float_t : int32_t {
    css_f_inherit = 0,  // not inherited: the same as none
    css_f_none,
    css_f_left,
    css_f_right,
};

enum css_writing_mode_t : int32_t {
    css_wm_inherit = 0,  // at the root: horizontal
    css_wm_horizontal_tb,
    css_wm_vertical_rl,
    css_wm_vertical_lr,
};

// Sides of margin[] and padding[].
enum css_side_t : int {
    css_side_left = 0,
    css_side_right = 1,
    css_side_top = 2,
    css_side_bottom = 3
};

// The style record. Fields keep this order; the initialisers are the values
// of a freshly created record.
class LVComputedStyle : public LVRefCounter {
public:
    uint32_t hash = 0;  // cached hash, 0 = not computed
    css_display_t display = css_d_inherit;
    css_white_space_t white_space = css_ws_inherit;
    css_text_align_t text_align = css_ta_inherit;
    css_text_align_t text_align_last = css_ta_inherit;
    css_text_decoration_t text_decoration = css_td_inherit;
    css_vertical_align_t vertical_align = css_va_inherit;
    css_font_family_t font_family = css_ff_inherit;
    LVString8 font_name;  // the quoted, comma-separated name list
    LVCssValue font_size{css_val_inherited, 0};
    css_font_style_t font_style = css_fs_inherit;
    css_font_weight_t font_weight = css_fw_inherit;
    LVCssValue text_indent{css_val_inherited, 0};
    LVCssValue line_height{css_val_inherited, 0};
    LVCssValue width{css_val_unspecified, 0};
    LVCssValue height{css_val_unspecified, 0};
    LVCssValue margin[4] = {{css_val_px, 0}, {css_val_px, 0}, {css_val_px, 0}, {css_val_px, 0}};
    LVCssValue padding[4] = {{css_val_px, 0}, {css_val_px, 0}, {css_val_px, 0}, {css_val_px, 0}};
    LVCssValue color{css_val_inherited, 0};
    LVCssValue background_color{css_val_unspecified, 0};
    LVCssValue letter_spacing{css_val_unspecified, 0};
    css_page_break_t page_break_before = css_pb_auto;
    css_page_break_t page_break_after = css_pb_auto;
    css_page_break_t page_break_inside = css_pb_auto;
    css_hyphenate_t hyphenate = css_hyph_inherit;
    css_list_style_type_t list_style_type = css_lst_inherit;
    css_list_style_position_t list_style_position = css_lsp_inherit;
    // Beyond the fields above (they keep the record's hash of a style that
    // leaves them at these values as it was):
    css_float_t float_ = css_f_inherit;
    // A border's width: unspecified when the element has none of its own; a
    // width of 0 asks for no frame (tables and cells).
    LVCssValue border_width{css_val_unspecified, 0};
    css_writing_mode_t writing_mode = css_wm_inherit;
};

using LVComputedStyleRef = Ref<LVComputedStyle>;
