// The facility's own defaults for the 18 appearance settings.
#include "forms/forms.h"

namespace qvb::forms {

Appearance::Appearance()
    : values_{
          15,   // 0 access letters in menus, foreground
          7,    // 1 windows and message boxes, background
          0,    // 2 windows and message boxes, foreground
          1,    // 3 shadows on
          8,    // 4 shadow, foreground
          0,    // 5 desktop, background
          7,    // 6 desktop, foreground
          176,  // 7 desktop fill character
          8,    // 8 disabled menu items, foreground
          7,    // 9 menu bar and drop-down menus, background
          0,    // 10 menu bar and drop-down menus, foreground
          0,    // 11 selected menu item, background
          7,    // 12 selected menu item, foreground
          7,    // 13 inactive window title, background
          0,    // 14 inactive window title, foreground
          1,    // 15 access letters always marked in the menu bar
          0,    // 16 active window highlight, background
          15,   // 17 active window highlight, foreground
      } {}

}  // namespace qvb::forms
