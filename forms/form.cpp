// The form's controls and their state: visibility, texts, default button, focus and geometry.
#include <algorithm>
#include <cassert>

#include "forms/forms.h"

namespace qvb::forms {

// Keeps a form's fixed layout and its changing state in two lists that share one index, so both
// must stay the same length and order. Calls by name go through index_of to that index. Whether a
// control is shown and where it lies are worked out on demand by following its containers
// outwards, so hiding a frame or maximising the form needs no update of the controls inside. The
// stored focus may point at a hidden control, and focus_index() then reports none. Construction
// sets no focus.
Form::Form(FormSpec spec) : spec_(std::move(spec)) {
  states_.reserve(spec_.controls.size());
  for (const ControlSpec& control : spec_.controls) {
    ControlState state;
    state.visible = control.visible;
    state.text = control.text;
    states_.push_back(state);
  }
  for (int i = 0; i < control_count(); ++i) {
    if (control(i).kind == ControlKind::TextBox) {
      // Text boxes start with the cursor after their last character.
      state(i).cursor = static_cast<int>(state(i).text.size());
      scroll_into_view(i);
    }
  }
}

int Form::index_of(std::string_view name) const {
  for (int i = 0; i < control_count(); ++i) {
    if (spec_.controls[i].name == name) {
      return i;
    }
  }
  // With assertions compiled out an unknown name yields -1, which the at() lookups in state() and
  // control() reject with an exception.
  assert(false && "no control of that name");
  return -1;
}

void Form::set_visible(std::string_view control, bool visible) {
  ControlState& shown_state = state(index_of(control));
  shown_state.visible = visible;
  if (visible) {
    // One counter serves the whole form, so the control shown latest gets the highest layer, even
    // if it was already visible. Hiding leaves the layer alone.
    shown_state.layer = ++top_layer_;
  }
  // Must come last, because it reads the visibility and the layer just changed.
  settle_focus();
}

// The focus goes to the first tab stop, by tab index, of the topmost form-level control that
// holds a shown one: the frame shown last. With no shown stop it stays where it was, unshown.
void Form::settle_focus() {
  // A focus that is still shown is kept, so showing another frame does not by itself take it away.
  if (focus_index() >= 0) {
    return;
  }
  int best = -1;
  for (int i = 0; i < control_count(); ++i) {
    const ControlKind kind = control(i).kind;
    if ((kind != ControlKind::TextBox && kind != ControlKind::Button) || !shown(i)) {
      continue;
    }
    if (best < 0) {
      best = i;
      continue;
    }
    // The layers compared are those of the outermost containers. A stop with tab index 5 in a
    // frame on layer 2 beats one with tab index 0 in a frame on layer 1.
    const int layer = state(top_level(i)).layer;
    const int best_layer = state(top_level(best)).layer;
    if (layer > best_layer ||
        (layer == best_layer && control(i).tab_index < control(best).tab_index)) {
      best = i;
    }
  }
  if (best >= 0) {
    focus_index_ = best;
  }
}

int Form::top_level(int index) const {
  while (!control(index).container.empty()) {
    index = index_of(control(index).container);
  }
  return index;
}

bool Form::visible(std::string_view control) const {
  // This is the control's own flag; shown() also takes the frames around it into account.
  return state(index_of(control)).visible;
}

void Form::set_caption(std::string_view control, std::string_view caption) {
  state(index_of(control)).text = std::string(caption);
}

std::string Form::caption(std::string_view control) const {
  return state(index_of(control)).text;
}

void Form::set_text(std::string_view text_box, std::string_view text) {
  const int index = index_of(text_box);
  state(index).text = std::string(text);
  state(index).cursor = static_cast<int>(text.size());
  // Without this reset an old scroll could hide the start of a shorter text. With 8 inner cells
  // and scroll 13, a new text of 15 characters would stay at 13, whereas from 0 it settles at 8.
  state(index).scroll = 0;
  scroll_into_view(index);
}

std::string Form::text(std::string_view text_box) const {
  return state(index_of(text_box)).text;
}

void Form::set_default_button(std::string_view button) {
  const int index = index_of(button);
  assert(control(index).kind == ControlKind::Button);
  default_index_ = index;
}

std::string Form::default_button() const {
  return default_index_ < 0 ? std::string() : control(default_index_).name;
}

void Form::set_focus(std::string_view control) {
  focus_index_ = index_of(control);
}

std::string Form::focus() const {
  const int index = focus_index();
  return index < 0 ? std::string() : control(index).name;
}

int Form::focus_index() const {
  return focus_index_ >= 0 && shown(focus_index_) ? focus_index_ : -1;
}

bool Form::shown(int index) const {
  if (!state(index).visible) {
    return false;
  }
  const std::string& container = control(index).container;
  // One hidden frame anywhere up the chain hides everything inside it.
  return container.empty() || shown(index_of(container));
}

Rect Form::outer() const {
  if (window_state_ == WindowState::Maximised) {
    return {0, 0, console::kRows, console::kColumns};
  }
  return {spec_.top, spec_.left, spec_.height, spec_.width};
}

// Inside the border, below the title row and the menu bar.
Rect Form::client() const {
  const Rect r = outer();
  // The title row, the menu bar and the bottom border cost three rows, the side borders two
  // columns. A form of 25 by 80 at 0, 0 leaves 22 by 78 at row 2, column 1.
  return {r.top + 2, r.left + 1, r.height - 3, r.width - 2};
}

Rect Form::rect(int index) const {
  const ControlSpec& spec = control(index);
  int top = 0;
  int left = 0;
  if (spec.container.empty()) {
    top = client().top;
    left = client().left;
  } else {
    // Frames can nest, so the position adds up from the outside in. With the client area at row 2,
    // a frame at top 3 lies on row 5 and a control at top 1 inside it on row 7.
    const Rect frame = rect(index_of(spec.container));
    top = frame.top + 1;  // the inside of the frame's border
    left = frame.left + 1;
  }
  return {top + spec.top, left + spec.left, spec.height, spec.width};
}

void Form::scroll_into_view(int index) {
  ControlState& box = state(index);
  const int width = std::max(1, control(index).width - 2);
  // The cursor is clamped first because the scroll is derived from it.
  box.cursor = std::clamp(box.cursor, 0, static_cast<int>(box.text.size()));
  if (box.cursor < box.scroll) {
    box.scroll = box.cursor;
  }
  // The cursor needs a cell of its own, even after the last character. A box 10 wide has 8 inner
  // cells, so cursor 20 moves scroll 0 to 13 and stands in the last of them.
  if (box.cursor > box.scroll + width - 1) {
    box.scroll = box.cursor - width + 1;
  }
  box.scroll = std::max(0, box.scroll);
}

}  // namespace qvb::forms
