// The Pango context that the window's texts are laid out in, shared by the text files of
// this folder.
#pragma once

#include <pango/pango.h>

namespace ui {

// The UI thread's own context (Pango objects belong to one thread): unhinted metrics, 96 DIPs
// an inch, so a text measures the same at every window scale.
PangoContext* LayoutContext();

}  // namespace ui
