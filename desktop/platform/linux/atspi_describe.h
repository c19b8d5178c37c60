// Reading other applications' accessible trees through libatspi. libatspi is not thread-safe:
// everything here runs on the AtspiReader's owner thread only.
#pragma once

#include <atspi/atspi.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "nudo/records.h"

namespace nudo::atspi {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Ref = std::unique_ptr<T, GObjectUnref>;
using AccessibleRef = Ref<AtspiAccessible>;

// The caret's rectangle in screen pixels, before any least height is applied.
struct CaretRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t height = 0;
};

// The UI Automation control type id whose word fits an AT-SPI role best; 0 for none.
int control_type_for_role(AtspiRole role, bool editable);

// The accessible application whose process has that id, or null.
AccessibleRef application_for_pid(std::uint32_t pid);

// The accessible that has keyboard focus inside the application's windows, or null.
AccessibleRef focused_accessible(AtspiAccessible* application);

// The deepest accessible at a screen point inside the application's windows, or null.
AccessibleRef deepest_accessible_at(AtspiAccessible* application, std::int32_t x, std::int32_t y);

// Name, control-type word, screen extents and value; nothing without a role or an extent.
std::optional<ElementInfo> describe_accessible(AtspiAccessible* accessible);

// The caret of a text accessible: the extents of the character at the caret offset, or the right
// edge of the last character when the caret sits at the end.
std::optional<CaretRect> caret_rect(AtspiAccessible* accessible);

}  // namespace nudo::atspi
