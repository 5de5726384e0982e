// Help texts, shown one message box after another.
#include "frontend/help.h"

#include <array>

namespace qvb::frontend {

namespace {

// Holds the wording of the help pages and finds a page by name. MainForm passes a menu item's name
// to help_boxes, which searches a constant table and returns a view of that page's texts; the form
// then shows one box per text. Nothing is built or copied at run time.
constexpr std::array<std::string_view, 3> kGeneral = {
    "   This program backs up all files since any given date. You can choose whether or not to "
    "compress them first.",
    "   You have 3 options on how to backup these files which are copied into a directory called "
    "QVBACKUP. Copy simply copies them.",
    "   Backup uses a dos program 'backup' (see a certain dos 6 in help) which works with restore. "
    "Exit lets you use your own backup program.",
};
constexpr std::array<std::string_view, 2> kDos6 = {
    "   If you have some DOS 6's or later, their original backup program is no longer supported. "
    "Choose either copy or exit when prompted.",
    "   If files won't fit on a single disk, exit and backup the directory QVBACKUP then erase "
    "that directory.",
};
constexpr std::array<std::string_view, 2> kIni = {
    "   Files which end in .ini are changed for the most part every time you run that program to "
    "get preferences.",
    "   Since these hardly ever change and are almost never needed to be backed up, you have the "
    "option of excluding them first.",
};
constexpr std::array<std::string_view, 2> kDuplicates = {
    "   Many times you end up with more than one file with the same name, backup programs are "
    "forced to choose which to save but I wanted the choice.",
    "   You are taken to each and asked which you wish to keep and which to erase, or you could "
    "ignore duplicates (highly not advised).",
};

// Both members are views, so a page owns nothing. The arrays they point to have static storage,
// which keeps a returned span valid for the whole run.
struct HelpPage {
  std::string_view item;
  std::span<const std::string_view> boxes;
};

// The names must equal the menu item names in qvbdm_layout, letter for letter. "d6" gives two
// boxes, "genhel" three.
constexpr std::array<HelpPage, 4> kPages = {{
    {"genhel", kGeneral},
    {"d6", kDos6},
    {"ini", kIni},
    {"dup", kDuplicates},
}};

}  // namespace

std::span<const std::string_view> help_boxes(std::string_view item) {
  for (const HelpPage& page : kPages) {
    if (page.item == item) {
      return page.boxes;
    }
  }
  // MainForm sends names it does not handle itself here, so an unknown one must give an empty
  // span: no box appears.
  return {};
}

}  // namespace qvb::frontend
