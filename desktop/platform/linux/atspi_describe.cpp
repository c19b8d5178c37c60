/*
 * Answers questions about other applications' accessible trees through libatspi: which accessible
 * has keyboard focus, which is deepest under a screen point, how to describe one as an
 * ElementInfo, and where a text caret sits. AT-SPI objects, strings and rectangles handed out here
 * are wrapped in Ref, OwnedText or OwnedRect so they are released on every return path. Each
 * call's GError goes through an ErrorSlot. Window searches try the active window first, and tree
 * walks are bounded by kMaxDepth and kMaxVisited. Two thread_local caches, process ids by bus name
 * and the last focus found, save bus round trips between calls.
 */
#include "atspi_describe.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "nudo/text.h"

namespace nudo::atspi {
namespace {

// A GError out-parameter that frees what it caught.
class ErrorSlot {
 public:
  ErrorSlot() = default;
  // Not copyable, so the caught error is freed exactly once.
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  ~ErrorSlot() { g_clear_error(&error_); }
  // Clears any earlier error before handing out the slot, so one slot can serve several calls in a
  // row and failed() reflects only the latest call.
  GError** out() {
    g_clear_error(&error_);
    return &error_;
  }
  bool failed() const { return error_ != nullptr; }

 private:
  GError* error_ = nullptr;
};

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using OwnedText = std::unique_ptr<gchar, GFree>;
using OwnedRect = std::unique_ptr<AtspiRect, GFree>;

// Walks that find nothing stay cheap even in huge trees.
constexpr int kMaxVisited = 2000;
// The depth limit is shared by focused_by_walk and the descent in deepest_accessible_at;
// kMaxVisited bounds only the walk.
constexpr int kMaxDepth = 64;

// Children that cannot be fetched are skipped; if the count itself fails, the result is empty.
std::vector<AccessibleRef> children_of(AtspiAccessible* parent) {
  std::vector<AccessibleRef> children;
  ErrorSlot error;
  const int count = atspi_accessible_get_child_count(parent, error.out());
  if (error.failed()) return children;
  for (int i = 0; i < count; ++i) {
    AccessibleRef child(atspi_accessible_get_child_at_index(parent, i, error.out()));
    if (child) children.push_back(std::move(child));
  }
  return children;
}

bool has_state(AtspiAccessible* accessible, AtspiStateType state) {
  // A missing state set reads as not having the state.
  Ref<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
  return states && atspi_state_set_contains(states.get(), state);
}

// Application windows, the active one first, since only it can hold the current focus.
std::vector<AccessibleRef> windows_active_first(AtspiAccessible* application) {
  std::vector<AccessibleRef> windows = children_of(application);
  // stable_partition keeps the toolkit's order inside the active group and inside the rest.
  std::stable_partition(windows.begin(), windows.end(), [](const AccessibleRef& window) {
    return has_state(window.get(), ATSPI_STATE_ACTIVE);
  });
  return windows;
}

// A process id costs a bus round trip; a connection's unique name is never reused on its bus.
std::optional<std::uint32_t> process_id_of(AtspiAccessible* application) {
  // Per thread and keyed by bus name; an application with an empty bus name is never cached and
  // costs a round trip every time.
  static thread_local std::unordered_map<std::string, std::uint32_t> known;
  const AtspiApplication* app = ATSPI_OBJECT(application)->app;
  const std::string bus_name = app && app->bus_name ? app->bus_name : "";
  if (!bus_name.empty()) {
    if (auto it = known.find(bus_name); it != known.end()) return it->second;
  }
  ErrorSlot error;
  const guint pid = atspi_accessible_get_process_id(application, error.out());
  // Pid 0 and failed lookups are not cached, so they are retried on the next call.
  if (error.failed() || pid == 0) return std::nullopt;
  // Dropped wholesale once it passes 512 entries, so it never holds more than 513.
  if (known.size() > 512) known.clear();
  if (!bus_name.empty()) known.emplace(bus_name, pid);
  return pid;
}

AccessibleRef focused_by_collection(AtspiAccessible* window, AtspiCollection* collection) {
  // A one-entry array of wanted states, turned into the state set the match rule requires.
  GArray* wanted = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
  const AtspiStateType focused = ATSPI_STATE_FOCUSED;
  g_array_append_val(wanted, focused);
  Ref<AtspiStateSet> states(atspi_state_set_new(wanted));
  g_array_free(wanted, TRUE);
  Ref<AtspiMatchRule> rule(atspi_match_rule_new(
      states.get(), ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, nullptr,
      ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, FALSE));
  ErrorSlot error;
  GArray* matches = atspi_collection_get_matches(
      collection, rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, error.out());
  if (!matches) return nullptr;
  AccessibleRef first;
  // Every match is wrapped so its reference is dropped, even after the first usable one; the
  // window itself is skipped, since only something inside it counts.
  for (guint i = 0; i < matches->len; ++i) {
    AccessibleRef match(g_array_index(matches, AtspiAccessible*, i));
    if (!first && match.get() != window) first = std::move(match);
  }
  g_array_free(matches, TRUE);
  return first;
}

// For toolkits without the Collection interface: depth first through what is showing.
AccessibleRef focused_by_walk(AtspiAccessible* node, int depth, int& visited) {
  // visited is shared by reference across the recursion, so the budget of kMaxVisited nodes covers
  // the whole walk, not each branch.
  if (depth > kMaxDepth || ++visited > kMaxVisited) return nullptr;
  for (AccessibleRef& child : children_of(node)) {
    // Subtrees that are not showing are skipped whole.
    if (!has_state(child.get(), ATSPI_STATE_SHOWING)) continue;
    // The first focused child in depth-first order wins.
    if (has_state(child.get(), ATSPI_STATE_FOCUSED)) return std::move(child);
    if (AccessibleRef found = focused_by_walk(child.get(), depth + 1, visited)) return found;
  }
  return nullptr;
}

bool contains_point(AtspiAccessible* accessible, std::int32_t x, std::int32_t y) {
  Ref<AtspiComponent> component(atspi_accessible_get_component_iface(accessible));
  if (!component) return false;
  ErrorSlot error;
  // Even a true answer is discarded if the call reported an error.
  return atspi_component_contains(component.get(), x, y, ATSPI_COORD_TYPE_SCREEN, error.out()) &&
         !error.failed();
}

AccessibleRef child_at(AtspiAccessible* accessible, std::int32_t x, std::int32_t y) {
  Ref<AtspiComponent> component(atspi_accessible_get_component_iface(accessible));
  if (!component) return nullptr;
  ErrorSlot error;
  return AccessibleRef(atspi_component_get_accessible_at_point(
      component.get(), x, y, ATSPI_COORD_TYPE_SCREEN, error.out()));
}

std::string own_name(AtspiAccessible* accessible) {
  ErrorSlot error;
  OwnedText name(atspi_accessible_get_name(accessible, error.out()));
  // Empty when the accessible is unnamed or the call failed.
  return name && !error.failed() ? std::string(name.get()) : std::string();
}

// Toolkits often leave an entry unnamed and point at its label instead, where UI Automation
// would have named the field after that label.
std::string labelling_name(AtspiAccessible* accessible) {
  ErrorSlot error;
  GArray* relations = atspi_accessible_get_relation_set(accessible, error.out());
  // A missing relation array means no label name.
  if (!relations) return {};
  std::string name;
  for (guint i = 0; i < relations->len; ++i) {
    Ref<AtspiRelation> relation(g_array_index(relations, AtspiRelation*, i));
    // Every relation is wrapped and released, even after a name is found; only LABELLED_BY
    // relations are read, and only until one yields a name.
    if (!name.empty() ||
        atspi_relation_get_relation_type(relation.get()) != ATSPI_RELATION_LABELLED_BY) {
      continue;
    }
    // The first target with a non-empty own name wins; a label's own labels are not followed,
    // since own_name is used rather than name_of.
    for (gint t = 0; t < atspi_relation_get_n_targets(relation.get()) && name.empty(); ++t) {
      AccessibleRef label(atspi_relation_get_target(relation.get(), t));
      if (label) name = own_name(label.get());
    }
  }
  g_array_free(relations, TRUE);
  return name;
}

std::string name_of(AtspiAccessible* accessible) {
  std::string name = own_name(accessible);
  // The accessible's own name wins; a label is consulted only when that is empty.
  return name.empty() ? labelling_name(accessible) : name;
}

std::optional<AtspiRect> screen_extents(AtspiAccessible* accessible) {
  Ref<AtspiComponent> component(atspi_accessible_get_component_iface(accessible));
  if (!component) return std::nullopt;
  ErrorSlot error;
  OwnedRect rect(
      atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, error.out()));
  if (!rect || error.failed()) return std::nullopt;
  // Copied out of the libatspi allocation, which OwnedRect then frees.
  return *rect;
}

// Integral values read without a decimal point, others in their shortest exact form.
std::string number_text(double value) {
  // NaN and infinities give an empty string.
  if (!std::isfinite(value)) return {};
  std::array<char, 64> buffer{};
  // Without a format, to_chars writes the shortest text that reads back as the same double: 3.0
  // gives 3 and 0.25 gives 0.25.
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), result.ptr);
}

std::optional<std::string> value_text(AtspiAccessible* accessible) {
  Ref<AtspiValue> value(atspi_accessible_get_value_iface(accessible));
  if (!value) return std::nullopt;
  ErrorSlot error;
  OwnedText text(atspi_value_get_text(value.get(), error.out()));
  // A non-empty text from the value interface wins; otherwise, including when fetching that text
  // failed, the numeric current value is used.
  if (text && !error.failed() && *text.get() != '\0') return std::string(text.get());
  const double current = atspi_value_get_current_value(value.get(), error.out());
  if (error.failed()) return std::nullopt;
  // A non-finite value yields an empty string, which element_text then turns into no text.
  return number_text(current);
}

std::optional<std::string> whole_text(AtspiAccessible* accessible) {
  Ref<AtspiText> text(atspi_accessible_get_text_iface(accessible));
  if (!text) return std::nullopt;
  ErrorSlot error;
  // Offsets 0 to -1 ask for the whole text.
  OwnedText content(atspi_text_get_text(text.get(), 0, -1, error.out()));
  if (!content || error.failed()) return std::nullopt;
  return std::string(content.get());
}

// Password fields are never read.
std::optional<std::string> element_text(AtspiAccessible* accessible, AtspiRole role,
                                        bool editable) {
  if (role == ATSPI_ROLE_PASSWORD_TEXT) return std::nullopt;
  std::optional<std::string> text = value_text(accessible);
  // The full text is read only from editable accessibles without a value, so a non-editable one's
  // text content is not reported.
  if (!text && editable) text = whole_text(accessible);
  // An empty value or text is reported as no text.
  if (text && text->empty()) return std::nullopt;
  return text;
}

std::optional<AtspiRect> character_extents(AtspiText* text, int offset) {
  ErrorSlot error;
  OwnedRect rect(
      atspi_text_get_character_extents(text, offset, ATSPI_COORD_TYPE_SCREEN, error.out()));
  // Zero width is accepted here and handled by caret_rect; a negative width or a height of 0 or
  // less counts as no extents.
  if (!rect || error.failed() || rect->width < 0 || rect->height <= 0) return std::nullopt;
  return *rect;
}

bool shows_caret(AtspiAccessible* accessible) {
  // Editable accessibles and terminals are the ones treated as having a caret.
  if (has_state(accessible, ATSPI_STATE_EDITABLE)) return true;
  ErrorSlot error;
  return atspi_accessible_get_role(accessible, error.out()) == ATSPI_ROLE_TERMINAL;
}

}  // namespace

// Roles not listed map to control_type::kOther; ATSPI_ROLE_TEXT is an edit field only when
// editable, and a password field still counts as an edit.
int control_type_for_role(AtspiRole role, bool editable) {
  switch (role) {
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_PUSH_BUTTON_MENU:
      return control_type::kButton;
    case ATSPI_ROLE_CHECK_BOX:
      return control_type::kCheckBox;
    case ATSPI_ROLE_COMBO_BOX:
      return control_type::kComboBox;
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_EDITBAR:
      return control_type::kEdit;
    case ATSPI_ROLE_TEXT:
      return editable ? control_type::kEdit : control_type::kText;
    case ATSPI_ROLE_LINK:
      return control_type::kHyperlink;
    case ATSPI_ROLE_LIST_ITEM:
      return control_type::kListItem;
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_TEAROFF_MENU_ITEM:
      return control_type::kMenuItem;
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_CAPTION:
    case ATSPI_ROLE_HEADING:
      return control_type::kText;
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_EMAIL:
    case ATSPI_ROLE_DOCUMENT_PRESENTATION:
    case ATSPI_ROLE_DOCUMENT_SPREADSHEET:
      return control_type::kDocument;
    default:
      return control_type::kOther;
  }
}

// Scans the desktop's applications in order and returns the first whose process id matches; each
// candidate's id comes from the process_id_of cache when its bus name is already known.
AccessibleRef application_for_pid(std::uint32_t pid) {
  AccessibleRef desktop(atspi_get_desktop(0));
  if (!desktop) return nullptr;
  for (AccessibleRef& application : children_of(desktop.get())) {
    if (process_id_of(application.get()) == pid) return std::move(application);
  }
  return nullptr;
}

namespace {

// The focus found last time, per application. While it still says it is focused and showing,
// its (cached) states answer without asking the application to search its tree again.
struct LastFocus {
  const AtspiApplication* app = nullptr;
  AccessibleRef accessible;
};
// A single entry per thread: asking about a different application replaces it.
thread_local LastFocus last_focus;

bool still_focused(const AtspiApplication* app) {
  // Only an entry for this same application can be reused.
  if (!last_focus.accessible || last_focus.app != app) return false;
  Ref<AtspiStateSet> states(atspi_accessible_get_state_set(last_focus.accessible.get()));
  // The entry stops being reused once its accessible is no longer focused, no longer showing, or
  // defunct.
  return states && atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED) &&
         atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING) &&
         !atspi_state_set_contains(states.get(), ATSPI_STATE_DEFUNCT);
}

AccessibleRef search_focus(AtspiAccessible* application) {
  // Windows with the Collection interface are searched by one match query; others by a bounded
  // walk with a fresh visited budget per window.
  for (const AccessibleRef& window : windows_active_first(application)) {
    Ref<AtspiCollection> collection(atspi_accessible_get_collection_iface(window.get()));
    AccessibleRef found;
    if (collection) {
      found = focused_by_collection(window.get(), collection.get());
    } else {
      int visited = 0;
      found = focused_by_walk(window.get(), 0, visited);
    }
    // The first window, active one first, that holds a focused accessible gives the answer.
    if (found) return found;
  }
  return nullptr;
}

}  // namespace

AccessibleRef focused_accessible(AtspiAccessible* application) {
  const AtspiApplication* app = ATSPI_OBJECT(application)->app;
  if (!still_focused(app)) {
    // A failed search is cached too, as a null accessible, which still_focused never reuses, so
    // the next call searches again.
    last_focus = {app, search_focus(application)};
  }
  if (!last_focus.accessible) return nullptr;
  // Hands out an extra reference, so the caller's AccessibleRef and the cache each release their
  // own.
  return AccessibleRef(static_cast<AtspiAccessible*>(g_object_ref(last_focus.accessible.get())));
}

AccessibleRef deepest_accessible_at(AtspiAccessible* application, std::int32_t x, std::int32_t y) {
  AccessibleRef current;
  // The descent starts from the first showing window, active one first, that contains the point;
  // without one the result is null.
  for (AccessibleRef& window : windows_active_first(application)) {
    if (has_state(window.get(), ATSPI_STATE_SHOWING) && contains_point(window.get(), x, y)) {
      current = std::move(window);
      break;
    }
  }
  // Descends through child_at until no child or the same object comes back, taking at most
  // kMaxDepth steps.
  for (int depth = 0; current && depth < kMaxDepth; ++depth) {
    AccessibleRef next = child_at(current.get(), x, y);
    if (!next || next.get() == current.get()) break;
    current = std::move(next);
  }
  return current;
}

std::optional<ElementInfo> describe_accessible(AtspiAccessible* accessible) {
  ElementInfo info;
  info.name = name_of(accessible);
  ErrorSlot error;
  const AtspiRole role = atspi_accessible_get_role(accessible, error.out());
  // An unreadable or invalid role rejects the accessible.
  if (error.failed() || role == ATSPI_ROLE_INVALID) return std::nullopt;
  const std::optional<AtspiRect> extents = screen_extents(accessible);
  // Missing extents, or a width or height of zero or less, also reject it.
  if (!extents || extents->width <= 0 || extents->height <= 0) return std::nullopt;
  const bool editable = has_state(accessible, ATSPI_STATE_EDITABLE);
  // The role is first mapped to a control type id, then to that id's word.
  info.control_type = std::string(control_type_word(control_type_for_role(role, editable)));
  info.x = extents->x;
  info.y = extents->y;
  info.width = extents->width;
  info.height = extents->height;
  info.text = element_text(accessible, role, editable);
  return info;
}

std::optional<CaretRect> caret_rect(AtspiAccessible* accessible) {
  // Only editable accessibles and terminals are asked for a caret.
  if (!shows_caret(accessible)) return std::nullopt;
  Ref<AtspiText> text(atspi_accessible_get_text_iface(accessible));
  if (!text) return std::nullopt;
  ErrorSlot error;
  const int offset = atspi_text_get_caret_offset(text.get(), error.out());
  // A failed or negative caret offset means no caret.
  if (error.failed() || offset < 0) return std::nullopt;
  // A character with a width lies inside the text: only a caret at the end needs the length.
  const std::optional<AtspiRect> at = character_extents(text.get(), offset);
  if (at && at->width > 0) return CaretRect{at->x, at->y, at->height};
  const int count = atspi_text_get_character_count(text.get(), error.out());
  if (error.failed()) return std::nullopt;
  // Reached when the character at the offset has zero width or no extents; inside the text or in
  // an empty field, only those extents can be used.
  if (offset < count || count == 0) {
    // An empty field has no character; toolkits still place its caret at offset 0.
    if (!at) return std::nullopt;
    return CaretRect{at->x, at->y, at->height};
  }
  // Past the end, the caret goes at the right edge of the last character. For 3 characters with
  // the caret at offset 3, a last character at x 40 with width 8 puts the caret at x 48.
  const std::optional<AtspiRect> last = character_extents(text.get(), count - 1);
  if (!last) return std::nullopt;
  return CaretRect{last->x + last->width, last->y, last->height};
}

}  // namespace nudo::atspi
