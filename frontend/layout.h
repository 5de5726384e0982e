// The main form `Qvbdm` as data: its geometry, every control and the menu tree.
#pragma once

#include "forms/forms.h"

namespace qvb::frontend {

forms::FormSpec qvbdm_layout();

}  // namespace qvb::frontend
