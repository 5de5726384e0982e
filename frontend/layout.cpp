// The main form `Qvbdm`: positions relative to the client area or to the inside of a frame.
#include "frontend/layout.h"

namespace qvb::frontend {

namespace {

using forms::ControlKind;

// Builds the description of the main form, with its size, colours, controls and menu tree, and
// returns it by value. MainForm's constructor makes its form from the result, and its handlers
// then reach the controls by the names given here. A control with an empty container field sits
// directly on the form; one that names a frame is placed inside it.
constexpr ControlKind kFrame = ControlKind::Frame;
constexpr ControlKind kLabel = ControlKind::Label;
constexpr ControlKind kText = ControlKind::TextBox;
constexpr ControlKind kButton = ControlKind::Button;

}  // namespace

// The three frames start hidden while their contents are marked visible, so a handler shows or
// hides a whole step through its frame alone. Frame1 covers rows 1 to 12 and Frame2 rows 13 to 18,
// so both can show together; Frame3 covers rows 3 to 13 and overlaps them.
forms::FormSpec qvbdm_layout() {
  forms::FormSpec spec;
  spec.name = "Qvbdm";
  spec.caption = "Tessaly from Corvane 5.0";
  spec.top = 1;
  spec.left = 7;
  spec.height = 22;
  spec.width = 67;
  spec.bg = 7;
  spec.fg = 0;
  // name, kind, container, top, left, height, width, tab index, text, bg, fg, visible
  spec.controls = {
      {"Frame1", kFrame, "", 1, 12, 12, 40, 0, "", 7, 1, false},
      {"Label1", kLabel, "Frame1", 0, 10, 1, 19, 1, "", 7, 0, true},
      {"Label2", kLabel, "Frame1", 2, 3, 1, 32, 2, "Date from which to start search?", 7, 0, true},
      {"Label3", kLabel, "Frame1", 3, 10, 1, 19, 3, "Example:   01/30/94", 7, 0, true},
      {"Text1", kText, "Frame1", 4, 13, 3, 11, 4, "", 7, 0, true},
      {"Command1", kButton, "Frame1", 7, 5, 3, 12, 5, "OK", 7, 0, true},
      {"Command2", kButton, "Frame1", 7, 21, 3, 12, 6, "Cancel", 7, 0, true},
      {"Frame2", kFrame, "", 13, 14, 6, 36, 7, "", 7, 1, false},
      {"Label4", kLabel, "Frame2", 0, 8, 1, 20, 8, "Exclude .ini files?", 7, 0, true},
      {"Command3", kButton, "Frame2", 1, 5, 3, 9, 9, "Yes", 7, 0, true},
      {"Command4", kButton, "Frame2", 1, 19, 3, 9, 10, "No", 7, 0, true},
      {"Frame3", kFrame, "", 3, 9, 11, 45, 11, "", 7, 1, false},
      {"Label5", kLabel, "Frame3", 1, 7, 1, 31, 12, "Backup from current drive to..", 7, 0, true},
      {"Label6", kLabel, "Frame3", 3, 13, 1, 6, 13, "Drive:", 7, 0, true},
      {"text2", kText, "Frame3", 2, 21, 3, 4, 14, "A", 7, 0, true},
      {"Command5", kButton, "Frame3", 5, 7, 3, 10, 15, "OK", 7, 0, true},
      {"Command6", kButton, "Frame3", 5, 24, 3, 10, 16, "Change", 7, 0, true},
  };
  // name, parent, caption
  spec.menu = {
      {"backup", "", "&Backup"},
      {"uncom", "backup", "Backup &uncompressed"},
      {"comp", "backup", "Backup &compressed"},
      {"rest", "backup", "&Restore"},
      {"dd", "backup", "-"},
      {"xt", "backup", "E&xit"},
      {"he", "", "&Help"},
      {"genhel", "he", "General help"},
      {"d6", "he", "a certain dos 6"},
      {"ini", "he", ".INI files"},
      {"dup", "he", "Duplicate files"},
  };
  // Renaming a control or menu item here also means changing the matching string in main_form.cpp
  // or the help table; "text2" is lower case in both places.
  return spec;
}

}  // namespace qvb::frontend
