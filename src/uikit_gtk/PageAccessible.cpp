/*
 * Mirrors a page's controls as an ATK object tree so assistive technology can read and operate
 * them. Each AccessItem pairs a node of AccessibleTree(view_) with a GObject whose kind (action,
 * link, text, entry, value or plain) follows the control's role. The window's own accessible
 * subclass lists the top items as its children. Build makes the tree silently on the first query;
 * Sync then reconciles it against a fresh tree and emits the children, state, name, text and value
 * signals for what changed. Focus, press and text requests from clients go through the act_
 * callback. When the page goes away, the objects stay alive, but their item and page pointers are
 * nulled, so every callback answers as defunct.
 */
#include "uikit_gtk/PageAccessible.h"

#include "uikit/GlibHandles.h"

#include <gtk/gtk-a11y.h>

#include <cstring>

namespace uikit {

// One node of the tree with its ATK object and what that object last told.
struct AccessItem {
  // A copy of the tree node with its children cleared by Make; the item's own children vector
  // holds the subtree instead.
  AccessibleNode node;
  OwnedObject<AtkObject> object;  // a reference of ours, released after the children's
  AccessItem* parent = nullptr;
  std::vector<std::unique_ptr<AccessItem>> children;
  uint64_t revision = ~uint64_t{0};  // of the control and of its label, when the texts were read
  std::string name, text;
  AccessibleState state;
  bool focused = false;
  // Kept only for progress bars, as the last value Refresh read from ProgressValue.
  int value = 0;
};

namespace {

// Key under which the window widget carries its PageAccessible pointer; WindowPage reads it, and
// the destructor clears it.
const char kPageKey[] = "vx-page-accessible";

// ---- The ATK objects: a base with the component, and kinds adding what a role offers.

struct VxAccessible {
  // Must stay first: ItemOf, PageOf and the destructor reinterpret any of the object kinds as a
  // VxAccessible.
  AtkObject parent;
  AccessItem* item;     // null once the page is gone (the object is then defunct)
  // Nulled together with item, so every callback tests only item.
  PageAccessible* page;
};
struct VxAccessibleClass {
  AtkObjectClass parent_class;
};

// Works for every derived kind, because each kind's struct begins with a VxAccessible.
AccessItem* ItemOf(gpointer obj) { return reinterpret_cast<VxAccessible*>(obj)->item; }
PageAccessible* PageOf(gpointer obj) { return reinterpret_cast<VxAccessible*>(obj)->page; }

// Declared ahead because the type definitions below name them as interface initialisers.
void ComponentInit(AtkComponentIface* iface);
void ActionInit(AtkActionIface* iface);
void TextInit(AtkTextIface* iface);
void EditableInit(AtkEditableTextIface* iface);
void ValueInit(AtkValueIface* iface);

// The base kind. Every item object has it, so every item offers extents and focus through
// AtkComponent.
G_DEFINE_TYPE_WITH_CODE(VxAccessible, vx_accessible, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, ComponentInit))

// Kinds: with the action, with text, the edit box (text, editable), with a value.
struct VxActionAccessible {
  VxAccessible parent;
};
struct VxActionAccessibleClass {
  VxAccessibleClass parent_class;
};
// The kind for controls that can be activated; the link kind below derives from it and adds text.
G_DEFINE_TYPE_WITH_CODE(VxActionAccessible, vx_action_accessible, vx_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, ActionInit))
struct VxLinkAccessible {
  VxActionAccessible parent;
};
struct VxLinkAccessibleClass {
  VxActionAccessibleClass parent_class;
};
G_DEFINE_TYPE_WITH_CODE(VxLinkAccessible, vx_link_accessible, vx_action_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, TextInit))
struct VxTextAccessible {
  VxAccessible parent;
};
struct VxTextAccessibleClass {
  VxAccessibleClass parent_class;
};
G_DEFINE_TYPE_WITH_CODE(VxTextAccessible, vx_text_accessible, vx_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, TextInit))
struct VxEntryAccessible {
  VxTextAccessible parent;
};
struct VxEntryAccessibleClass {
  VxTextAccessibleClass parent_class;
};
G_DEFINE_TYPE_WITH_CODE(VxEntryAccessible, vx_entry_accessible, vx_text_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_EDITABLE_TEXT, EditableInit))
struct VxValueAccessible {
  VxAccessible parent;
};
struct VxValueAccessibleClass {
  VxAccessibleClass parent_class;
};
G_DEFINE_TYPE_WITH_CODE(VxValueAccessible, vx_value_accessible, vx_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_VALUE, ValueInit))

void vx_action_accessible_class_init(VxActionAccessibleClass*) {}
void vx_action_accessible_init(VxActionAccessible*) {}
void vx_link_accessible_class_init(VxLinkAccessibleClass*) {}
void vx_link_accessible_init(VxLinkAccessible*) {}
void vx_text_accessible_class_init(VxTextAccessibleClass*) {}
void vx_text_accessible_init(VxTextAccessible*) {}
void vx_entry_accessible_class_init(VxEntryAccessibleClass*) {}
void vx_entry_accessible_init(VxEntryAccessible*) {}
void vx_value_accessible_class_init(VxValueAccessibleClass*) {}
void vx_value_accessible_init(VxValueAccessible*) {}

// Points into item->name, which stays valid until a later Refresh assigns a new name.
const gchar* GetName(AtkObject* obj) {
  AccessItem* item = ItemOf(obj);
  return item ? item->name.c_str() : nullptr;
}
// Defunct objects report no children; otherwise ChildCount builds the tree on first use.
gint GetNChildren(AtkObject* obj) {
  AccessItem* item = ItemOf(obj);
  return item ? PageOf(obj)->ChildCount(item) : 0;
}
AtkObject* RefChild(AtkObject* obj, gint i) {
  AccessItem* item = ItemOf(obj);
  return item ? PageOf(obj)->RefChild(item, i) : nullptr;
}
gint GetIndexInParent(AtkObject* obj) {
  AccessItem* item = ItemOf(obj);
  return item ? PageOf(obj)->IndexInParent(item) : -1;
}
// Returns a new set each call: states computed from the view now, or only DEFUNCT once the page is
// gone.
AtkStateSet* RefStateSet(AtkObject* obj) {
  AtkStateSet* set = atk_state_set_new();
  AccessItem* item = ItemOf(obj);
  if (item)
    PageOf(obj)->FillStates(item, set);
  else
    atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
  return set;
}

// Redirects the AtkObject queries to the item tree instead of ATK's stored values.
void vx_accessible_class_init(VxAccessibleClass* klass) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_name = GetName;
  atk->get_n_children = GetNChildren;
  atk->ref_child = RefChild;
  atk->get_index_in_parent = GetIndexInParent;
  atk->ref_state_set = RefStateSet;
}
// Stays null until Make fills both pointers.
void vx_accessible_init(VxAccessible* self) {
  self->item = nullptr;
  self->page = nullptr;
}

// Zeroed first, so a defunct object reports an empty rectangle at the origin.
void GetExtents(AtkComponent* c, gint* x, gint* y, gint* w, gint* h, AtkCoordType coords) {
  *x = *y = *w = *h = 0;
  if (AccessItem* item = ItemOf(c)) PageOf(c)->ScreenRect(item, *x, *y, *w, *h, coords);
}
gboolean GrabFocus(AtkComponent* c) {
  AccessItem* item = ItemOf(c);
  // TRUE means the request was accepted; the focus itself moves inside act_.
  return item && PageOf(c)->GrabFocus(item);
}
void ComponentInit(AtkComponentIface* iface) {
  iface->get_extents = GetExtents;
  iface->grab_focus = GrabFocus;
}

// One action is claimed even by defunct objects, but ActionName and DoAction then refuse it.
gint ActionCount(AtkAction*) { return 1; }
const gchar* ActionName(AtkAction* a, gint i) {
  AccessItem* item = ItemOf(a);
  if (!item || i != 0) return nullptr;
  // Combo boxes name their action "press"; every other action kind names it "click".
  return item->node.role == Role::ComboBox ? "press" : "click";
}
gboolean DoAction(AtkAction* a, gint i) {
  AccessItem* item = ItemOf(a);
  // A disabled control refuses. TRUE means only that the press was queued, because Press runs it
  // from an idle callback.
  if (!item || i != 0 || !item->state.enabled) return FALSE;
  PageOf(a)->Press(item);
  return TRUE;
}
void ActionInit(AtkActionIface* iface) {
  iface->get_n_actions = ActionCount;
  iface->get_name = ActionName;
  iface->do_action = DoAction;
}

// Text offsets count characters; the kit keeps UTF-8.
const std::string& TextOf(gpointer t) {
  // A static empty string, so a defunct object still returns a reference to a live string.
  static const std::string kNone;
  AccessItem* item = ItemOf(t);
  return item ? item->text : kNone;
}
gint CharCount(AtkText* t) {
  const std::string& s = TextOf(t);
  // Counts characters, not bytes: for example, "héllo" is 6 bytes but gives 5.
  return static_cast<gint>(g_utf8_strlen(s.c_str(), static_cast<gssize>(s.size())));
}
gchar* GetText(AtkText* t, gint start, gint end) {
  const std::string& s = TextOf(t);
  const glong n = g_utf8_strlen(s.c_str(), static_cast<gssize>(s.size()));
  // A negative or past-the-end end means the end of the text. For "abc", GetText(1, -1) clamps end
  // to 3 and returns "bc".
  if (end < 0 || end > n) end = static_cast<gint>(n);
  if (start < 0) start = 0;
  if (start >= end) return g_strdup("");
  const char* from = g_utf8_offset_to_pointer(s.c_str(), start);
  const char* to = g_utf8_offset_to_pointer(s.c_str(), end);
  return g_strndup(from, static_cast<gsize>(to - from));
}
gunichar CharAt(AtkText* t, gint offset) {
  const std::string& s = TextOf(t);
  // Out-of-range offsets give character 0.
  if (offset < 0 || offset >= CharCount(t)) return 0;
  return g_utf8_get_char(g_utf8_offset_to_pointer(s.c_str(), offset));
}
gint CaretOffset(AtkText* t) {
  AccessItem* item = ItemOf(t);
  // The caret is reported only for an entry that holds page focus; everything else says offset 0.
  if (!item || item->node.role != Role::Entry || PageOf(t)->View().FocusedControl() != item->node.control) return 0;
  const std::string& s = item->text;
  // CaretPosition is used as a byte offset, clamped to the text and converted by counting the
  // characters before it. For example, 3 bytes into "añb" is 2 characters.
  const size_t caret = std::min(PageOf(t)->View().CaretPosition(), s.size());
  return static_cast<gint>(g_utf8_strlen(s.c_str(), static_cast<gssize>(caret)));
}
void TextInit(AtkTextIface* iface) {
  iface->get_text = GetText;
  iface->get_character_count = CharCount;
  iface->get_character_at_offset = CharAt;
  iface->get_caret_offset = CaretOffset;
}

// The edit box's changes, in character offsets.
size_t ByteAt(const std::string& s, gint offset) {
  // Any offset below zero or past the last character maps to the end of the string. For "añb",
  // offset 2 maps to byte 3.
  const glong n = g_utf8_strlen(s.c_str(), static_cast<gssize>(s.size()));
  if (offset < 0 || offset > n) offset = static_cast<gint>(n);
  return static_cast<size_t>(g_utf8_offset_to_pointer(s.c_str(), offset) - s.c_str());
}
void SetContents(AtkEditableText* t, const gchar* text) {
  // A null text is set as the empty string.
  if (AccessItem* item = ItemOf(t)) PageOf(t)->SetText(item, text ? text : "");
}
void InsertText(AtkEditableText* t, const gchar* text, gint length, gint* position) {
  AccessItem* item = ItemOf(t);
  if (!item || !text || !position) return;
  // Edits the control's current text rather than the cached item->text, which can lag until the
  // next Sync.
  std::string s = item->node.control->GetText();
  // A negative length means the text runs to its terminating NUL.
  const std::string added = length < 0 ? std::string(text) : std::string(text, static_cast<size_t>(length));
  s.insert(ByteAt(s, *position), added);
  // The caller's position moves past the inserted characters only when SetText reports that the
  // edit took effect.
  if (PageOf(t)->SetText(item, s))
    *position += static_cast<gint>(g_utf8_strlen(added.c_str(), static_cast<gssize>(added.size())));
}
void DeleteText(AtkEditableText* t, gint start, gint end) {
  AccessItem* item = ItemOf(t);
  if (!item) return;
  std::string s = item->node.control->GetText();
  // An end of -1 maps to the end of the text, so DeleteText(1, -1) removes everything after the
  // first character; empty or reversed ranges do nothing.
  const size_t from = ByteAt(s, start), to = ByteAt(s, end);
  if (from >= to) return;
  s.erase(from, to - from);
  PageOf(t)->SetText(item, s);
}
void EditableInit(AtkEditableTextIface* iface) {
  iface->set_text_contents = SetContents;
  iface->insert_text = InsertText;
  iface->delete_text = DeleteText;
}

// Reads the attribute with atof, so a value that does not parse gives 0.
double Limit(const Control& c, const char* name, double def) {
  return c.HasAttribute(name) ? std::atof(c.GetAttribute(name).c_str()) : def;
}
// ATK hands in a value already made for a double (its property notification) or a zeroed one.
void DoubleValue(GValue* out) {
  // Unset first, so a value that arrives already typed can be initialised again as a double.
  if (G_IS_VALUE(out)) g_value_unset(out);
  g_value_init(out, G_TYPE_DOUBLE);
}
void CurrentValue(AtkValue* v, GValue* out) {
  DoubleValue(out);
  AccessItem* item = ItemOf(v);
  // Reports the int cached by the last Refresh, not a fresh read of the control.
  g_value_set_double(out, item ? item->value : 0);
}
void MinimumValue(AtkValue* v, GValue* out) {
  DoubleValue(out);
  AccessItem* item = ItemOf(v);
  g_value_set_double(out, item ? Limit(*item->node.control, "min", 0) : 0);
}
void MaximumValue(AtkValue* v, GValue* out) {
  DoubleValue(out);
  AccessItem* item = ItemOf(v);
  g_value_set_double(out, item ? Limit(*item->node.control, "max", 100) : 100);
}
void ValueAndText(AtkValue* v, gdouble* value, gchar** text) {
  AccessItem* item = ItemOf(v);
  if (value) *value = item ? item->value : 0;
  // No text form of the value is offered.
  if (text) *text = nullptr;
}
AtkRange* Range(AtkValue* v) {
  AccessItem* item = ItemOf(v);
  // Defunct objects report the default 0 to 100 range, the same defaults Limit uses.
  if (!item) return atk_range_new(0, 100, nullptr);
  return atk_range_new(Limit(*item->node.control, "min", 0), Limit(*item->node.control, "max", 100), nullptr);
}
void ValueInit(AtkValueIface* iface) {
  iface->get_current_value = CurrentValue;
  iface->get_minimum_value = MinimumValue;
  iface->get_maximum_value = MaximumValue;
  iface->get_value_and_text = ValueAndText;
  iface->get_range = Range;
}

// Picks the interfaces an object gets; roles not listed get only the component of the base kind.
GType TypeFor(Role role) {
  switch (role) {
    case Role::PushButton:
    case Role::CheckBox:
    case Role::RadioButton:
    case Role::ComboBox:
    case Role::ListItem:
      return vx_action_accessible_get_type();
    case Role::Link: return vx_link_accessible_get_type();
    case Role::Label: return vx_text_accessible_get_type();
    case Role::Entry: return vx_entry_accessible_get_type();
    case Role::ProgressBar: return vx_value_accessible_get_type();
    default: return vx_accessible_get_type();
  }
}

// Any role not named in the switch comes out as ATK_ROLE_UNKNOWN.
AtkRole AtkRoleOf(Role role) {
  switch (role) {
    case Role::PushButton: return ATK_ROLE_PUSH_BUTTON;
    case Role::CheckBox: return ATK_ROLE_CHECK_BOX;
    case Role::RadioButton: return ATK_ROLE_RADIO_BUTTON;
    case Role::Link: return ATK_ROLE_LINK;
    case Role::Label: return ATK_ROLE_LABEL;
    case Role::Entry: return ATK_ROLE_ENTRY;
    case Role::ComboBox: return ATK_ROLE_COMBO_BOX;
    case Role::List: return ATK_ROLE_LIST;
    case Role::ListItem: return ATK_ROLE_LIST_ITEM;
    case Role::ProgressBar: return ATK_ROLE_PROGRESS_BAR;
    case Role::ScrollPane: return ATK_ROLE_SCROLL_PANE;
  }
  return ATK_ROLE_UNKNOWN;
}

// ---- The window: its accessible object lists the page's objects as its children.

struct VxPageWindow {
  // A plain GtkWindow whose only difference is its accessible type; NewPageWindow makes it.
  GtkWindow parent;
};
struct VxPageWindowClass {
  GtkWindowClass parent_class;
};
struct VxPageWindowAccessible {
  GtkWindowAccessible parent;
};
struct VxPageWindowAccessibleClass {
  GtkWindowAccessibleClass parent_class;
};
G_DEFINE_TYPE(VxPageWindowAccessible, vx_page_window_accessible, GTK_TYPE_WINDOW_ACCESSIBLE)
G_DEFINE_TYPE(VxPageWindow, vx_page_window, GTK_TYPE_WINDOW)

PageAccessible* WindowPage(AtkObject* obj) {
  // The widget is null once the window has been destroyed.
  GtkWidget* w = gtk_accessible_get_widget(GTK_ACCESSIBLE(obj));
  return w ? static_cast<PageAccessible*>(g_object_get_data(G_OBJECT(w), kPageKey)) : nullptr;
}
// A client may still ask about a window that is gone (a message box that was answered):
// GTK's window object then has no state set to give, nothing of the window is asked.
bool WindowGone(AtkObject* obj) { return !gtk_accessible_get_widget(GTK_ACCESSIBLE(obj)); }
// With a page attached, the children are the page's top items; without one, for example after the
// destructor cleared the key, GTK's own children are used.
gint WindowNChildren(AtkObject* obj) {
  if (WindowGone(obj)) return 0;
  if (PageAccessible* page = WindowPage(obj)) return page->ChildCount(nullptr);
  return ATK_OBJECT_CLASS(vx_page_window_accessible_parent_class)->get_n_children(obj);
}
AtkObject* WindowRefChild(AtkObject* obj, gint i) {
  if (WindowGone(obj)) return nullptr;
  if (PageAccessible* page = WindowPage(obj)) return page->RefChild(nullptr, i);
  return ATK_OBJECT_CLASS(vx_page_window_accessible_parent_class)->ref_child(obj, i);
}
// GTK's own state set is used only while the widget exists; after that the window reports DEFUNCT.
AtkStateSet* WindowRefStateSet(AtkObject* obj) {
  if (!WindowGone(obj)) return ATK_OBJECT_CLASS(vx_page_window_accessible_parent_class)->ref_state_set(obj);
  AtkStateSet* set = atk_state_set_new();
  atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
  return set;
}
void vx_page_window_accessible_class_init(VxPageWindowAccessibleClass* klass) {
  ATK_OBJECT_CLASS(klass)->get_n_children = WindowNChildren;
  ATK_OBJECT_CLASS(klass)->ref_child = WindowRefChild;
  ATK_OBJECT_CLASS(klass)->ref_state_set = WindowRefStateSet;
}
void vx_page_window_accessible_init(VxPageWindowAccessible*) {}
void vx_page_window_class_init(VxPageWindowClass* klass) {
  // Makes gtk_widget_get_accessible return a VxPageWindowAccessible for these windows.
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), vx_page_window_accessible_get_type());
}
void vx_page_window_init(VxPageWindow*) {}

// Compares only the flags Refresh announces as one group; focus is announced separately, and
// focusable, checkable and editable are never announced.
bool SameState(const AccessibleState& a, const AccessibleState& b) {
  return a.enabled == b.enabled && a.checked == b.checked && a.selected == b.selected && a.expanded == b.expanded &&
         a.showing == b.showing;
}

}  // namespace

// Hosts must make their window through this for the window's accessible object to list the page.
GtkWidget* NewPageWindow() { return GTK_WIDGET(g_object_new(vx_page_window_get_type(), "type", GTK_WINDOW_TOPLEVEL, nullptr)); }

PageAccessible::PageAccessible(PageView& view, GtkWidget* window, GtkWidget* area, Act act)
    : view_(view), window_(window), area_(area), act_(std::move(act)), alive_(std::make_shared<PageAccessible*>(this)) {
  g_object_set_data(G_OBJECT(window_), kPageKey, this);
}

PageAccessible::~PageAccessible() {
  // Cleared first, so the window's accessible falls back to GTK's children instead of reaching
  // into a freed object.
  g_object_set_data(G_OBJECT(window_), kPageKey, nullptr);
  // A client may still hold objects: they stay, defunct.
  std::function<void(std::vector<std::unique_ptr<AccessItem>>&)> drop = [&](std::vector<std::unique_ptr<AccessItem>>& items) {
    for (auto& item : items) {
      drop(item->children);
      reinterpret_cast<VxAccessible*>(item->object.get())->item = nullptr;
      reinterpret_cast<VxAccessible*>(item->object.get())->page = nullptr;
    }
    items.clear();
  };
  drop(top_);
}

void PageAccessible::SetDialog(const std::string& name, const std::string& description) {
  // Changes only the window's ATK object; the page's items are not touched.
  AtkObject* window = gtk_widget_get_accessible(window_);
  atk_object_set_role(window, ATK_ROLE_DIALOG);
  atk_object_set_name(window, name.c_str());
  atk_object_set_description(window, description.c_str());
}

void PageAccessible::Build() {
  // Built once, on the first ChildCount or RefChild, so a page nobody inspects costs nothing.
  if (built_) return;
  built_ = true;
  // Layout runs first, so the rectangles and states read while building are current.
  view_.Layout();
  // tell is false: the first tree is made without any change notifications.
  Reconcile(gtk_widget_get_accessible(window_), nullptr, top_, AccessibleTree(view_), false);
}

void PageAccessible::Sync() {
  if (!built_) return;  // nobody has looked yet
  // From now on, every difference is announced to clients.
  Reconcile(gtk_widget_get_accessible(window_), nullptr, top_, AccessibleTree(view_), true);
}

std::unique_ptr<AccessItem> PageAccessible::Make(const AccessibleNode& node, AtkObject* parentObject,
                                                  AccessItem* parent) {
  std::unique_ptr<AccessItem> item(new AccessItem);
  item->node = node;
  // The subtree is rebuilt under the item by Reconcile, so the copied children would be redundant.
  item->node.children.clear();
  item->parent = parent;
  item->object.reset(ATK_OBJECT(g_object_new(TypeFor(node.role), nullptr)));
  auto* vx = reinterpret_cast<VxAccessible*>(item->object.get());
  vx->item = item.get();
  vx->page = this;
  // Initialised with no data: names, children and states are answered by the callbacks from item.
  atk_object_initialize(item->object.get(), nullptr);
  // A password entry gets ATK's password role; its interfaces still follow Role::Entry.
  atk_object_set_role(item->object.get(), node.role == Role::Entry && IsPasswordEntry(*node.control)
                                             ? ATK_ROLE_PASSWORD_TEXT
                                             : AtkRoleOf(node.role));
  atk_object_set_parent(item->object.get(), parentObject);
  return item;
}

void PageAccessible::Reconcile(AtkObject* parentObject, AccessItem* parent,
                               std::vector<std::unique_ptr<AccessItem>>& items,
                               const std::vector<AccessibleNode>& nodes, bool tell) {
  // Each new node takes the first old item that is SameAs it, moving it out so no later node can
  // take it too. Unmatched nodes get fresh items.
  std::vector<std::unique_ptr<AccessItem>> kept(nodes.size());
  std::vector<bool> added(nodes.size(), false);
  for (size_t i = 0; i < nodes.size(); ++i) {
    for (auto& old : items)
      if (old && old->node.SameAs(nodes[i])) {
        kept[i] = std::move(old);
        break;
      }
    if (!kept[i]) {
      kept[i] = Make(nodes[i], parentObject, parent);
      // Marked added: such items get one children-changed::add after their subtree is built,
      // instead of per-property notifications.
      added[i] = true;
    }
  }
  // What is left went away: it says so and is defunct from now on.
  std::vector<std::pair<int, std::unique_ptr<AccessItem>>> gone;
  // Whatever was not moved out is gone; its old index is kept for the remove signal.
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i]) gone.emplace_back(static_cast<int>(i), std::move(items[i]));
  items = std::move(kept);
  for (auto& g : gone) {
    std::function<void(AccessItem&)> defunct = [&](AccessItem& it) {
      for (auto& c : it.children) defunct(*c);
      reinterpret_cast<VxAccessible*>(it.object.get())->item = nullptr;
      reinterpret_cast<VxAccessible*>(it.object.get())->page = nullptr;
    };
    // Marked defunct before any signal, so a client that asks during the signal already gets
    // defunct answers.
    defunct(*g.second);
    if (tell) {
      g_signal_emit_by_name(parentObject, "children-changed::remove", g.first, g.second->object.get());
      atk_object_notify_state_change(g.second->object.get(), ATK_STATE_DEFUNCT, TRUE);
    }
    // Dropping the item releases our reference; a client holding one keeps only a defunct object.
    g.second.reset();
  }
  for (size_t i = 0; i < items.size(); ++i) {
    // Only kept items announce property changes; new items read their values silently.
    Refresh(*items[i], tell && !added[i]);
    Reconcile(items[i]->object.get(), items[i].get(), items[i]->children, nodes[i].children, tell);
    // Announced after the recursion, so a client that inspects the new child finds its subtree
    // complete.
    if (tell && added[i]) g_signal_emit_by_name(parentObject, "children-changed::add", static_cast<int>(i), items[i]->object.get());
  }
}

void PageAccessible::Refresh(AccessItem& item, bool tell) {
  const Control& c = *item.node.control;
  // Texts are read again only when the control (or the label naming it) changed.
  uint64_t revision = c.Revision() * 1000003u;
  if (const Control* label = LabelOf(view_.GetPage(), c)) revision += label->Revision() + 1;
  // The sentinel check forces a first read even if the combined number happens to equal all ones.
  if (revision != item.revision || item.revision == ~uint64_t{0}) {
    item.revision = revision;
    std::string name = AccessibleName(view_.GetPage(), item.node);
    std::string text = AccessibleText(item.node);
    // The name is always updated, but only notified when telling and changed.
    if (tell && name != item.name) {
      item.name = name;
      g_object_notify(G_OBJECT(item.object.get()), "accessible-name");
    }
    item.name = name;
    // Text changes are announced only for labels and entries, as removing the whole old text and
    // then inserting the whole new text.
    if (tell && text != item.text && (item.node.role == Role::Label || item.node.role == Role::Entry)) {
      const std::string old = item.text;
      item.text = text;
      g_signal_emit_by_name(item.object.get(), "text-remove", 0,
                            static_cast<int>(g_utf8_strlen(old.c_str(), static_cast<gssize>(old.size()))), old.c_str());
      g_signal_emit_by_name(item.object.get(), "text-insert", 0,
                            static_cast<int>(g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size()))),
                            text.c_str());
    }
    item.text = text;
  }
  const AccessibleState state = StateOf(view_, item.node);
  // A control counts as focused only while the drawing area itself holds keyboard focus.
  const bool focused = state.focused && WindowHasFocus();
  if (tell) {
    const AccessibleState& was = item.state;
    auto tellState = [&](bool before, bool now, AtkStateType type) {
      if (before != now) atk_object_notify_state_change(item.object.get(), type, now);
    };
    // Enabled is announced twice, as both ENABLED and SENSITIVE, matching FillStates.
    if (!SameState(was, state)) {
      tellState(was.enabled, state.enabled, ATK_STATE_ENABLED);
      tellState(was.enabled, state.enabled, ATK_STATE_SENSITIVE);
      tellState(was.checked, state.checked, ATK_STATE_CHECKED);
      tellState(was.selected, state.selected, ATK_STATE_SELECTED);
      tellState(was.expanded, state.expanded, ATK_STATE_EXPANDED);
      tellState(was.showing, state.showing, ATK_STATE_SHOWING);
    }
    // Focus is announced even when the other flags are unchanged.
    tellState(item.focused, focused, ATK_STATE_FOCUSED);
  }
  item.state = state;
  item.focused = focused;
  // Only progress bars track a value; a change is announced as accessible-value.
  if (item.node.role == Role::ProgressBar) {
    const int value = ProgressValue(c);
    const bool changed = value != item.value;
    item.value = value;
    if (tell && changed) g_object_notify(G_OBJECT(item.object.get()), "accessible-value");
  }
}

bool PageAccessible::WindowHasFocus() const { return gtk_widget_is_focus(area_); }

// A null parent means the top level, which is what the window's accessible object asks for.
int PageAccessible::ChildCount(AccessItem* parent) {
  Build();
  return static_cast<int>(parent ? parent->children.size() : top_.size());
}

AtkObject* PageAccessible::RefChild(AccessItem* parent, int index) {
  Build();
  const auto& items = parent ? parent->children : top_;
  if (index < 0 || static_cast<size_t>(index) >= items.size()) return nullptr;
  // Returns a new reference that the caller owns; out-of-range indices give null.
  return ATK_OBJECT(g_object_ref(items[index]->object.get()));
}

// A linear search in the parent's children, or in top_ for top-level items; -1 when the item is
// not found.
int PageAccessible::IndexInParent(AccessItem* item) {
  const auto& items = item->parent ? item->parent->children : top_;
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].get() == item) return static_cast<int>(i);
  return -1;
}

void PageAccessible::ScreenRect(AccessItem* item, int& x, int& y, int& w, int& h, AtkCoordType coords) {
  // A list lies where its combo box is while its drop-down is closed.
  AccessibleNode where = item->node;
  if (where.role == Role::List) where.role = Role::ComboBox;
  // The rectangle is in page pixels, relative to the drawing area.
  const Rect r = AccessibleRect(view_, where);
  w = r.Width();
  h = r.Height();
  x = r.left;
  y = r.top;
  // Screen coordinates add the area's GdkWindow origin, plus the area's allocation offset when the
  // area draws into its parent's window.
  if (coords == ATK_XY_SCREEN) {
    GdkWindow* gdk = gtk_widget_get_window(area_);
    int ox = 0, oy = 0;
    if (gdk) gdk_window_get_origin(gdk, &ox, &oy);
    GtkAllocation a;
    gtk_widget_get_allocation(area_, &a);
    if (!gtk_widget_get_has_window(area_)) ox += a.x, oy += a.y;
    x += ox;
    y += oy;
  } else if (coords == ATK_XY_PARENT && item->parent) {
    int px = 0, py = 0, pw = 0, ph = 0;
    ScreenRect(item->parent, px, py, pw, ph, ATK_XY_WINDOW);
    x -= px;
    y -= py;
  }
}

void PageAccessible::FillStates(AccessItem* item, AtkStateSet* set) {
  // Computed fresh from the view on every query rather than taken from item->state, so it may run
  // ahead of the last Sync.
  const AccessibleState s = StateOf(view_, item->node);
  auto add = [set](bool on, AtkStateType type) {
    if (on) atk_state_set_add_state(set, type);
  };
  add(true, ATK_STATE_VISIBLE);
  add(s.showing, ATK_STATE_SHOWING);
  add(s.enabled, ATK_STATE_ENABLED);
  add(s.enabled, ATK_STATE_SENSITIVE);
  add(s.focusable, ATK_STATE_FOCUSABLE);
  add(s.focused && WindowHasFocus(), ATK_STATE_FOCUSED);
  add(s.checkable, ATK_STATE_CHECKABLE);
  add(s.checked, ATK_STATE_CHECKED);
  add(item->node.role == Role::ListItem, ATK_STATE_SELECTABLE);
  add(s.selected, ATK_STATE_SELECTED);
  add(item->node.role == Role::ComboBox, ATK_STATE_EXPANDABLE);
  add(s.expanded, ATK_STATE_EXPANDED);
  add(s.editable, ATK_STATE_EDITABLE);
  add(item->node.role == Role::Entry, ATK_STATE_SINGLE_LINE);
  // Multi-line is judged from the cached text, so it follows the last Refresh.
  add(item->node.role == Role::Label && item->text.find('\n') != std::string::npos, ATK_STATE_MULTI_LINE);
}

bool PageAccessible::GrabFocus(AccessItem* item) {
  // Refused when the node is not focusable or the control is disabled; nothing is queued then.
  if (!StateOf(view_, item->node).focusable || !IsEnabled(*item->node.control)) return false;
  Control* c = item->node.control;
  const int link = item->node.link;
  // Brings the window to the front, gives the drawing area keyboard focus, and then moves page
  // focus to the control and link.
  act_([this, c, link] {
    gtk_window_present(GTK_WINDOW(window_));
    gtk_widget_grab_focus(area_);
    view_.SetFocus(c, link);
  });
  return true;
}

void PageAccessible::Press(AccessItem* item) {
  // The weak pointer lets the idle callback do nothing once this PageAccessible is destroyed.
  struct Pending {
    std::weak_ptr<PageAccessible*> page;
    Control* control;
    int link;
    bool item;
  };
  // Freed by the destroy notify below, whether or not the callback ran.
  auto* p = new Pending{alive_, item->node.control, item->node.link, item->node.role == Role::ListItem};
  // After the client's call has been answered: a click may open a modal loop.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        auto* pending = static_cast<Pending*>(data);
        if (std::shared_ptr<PageAccessible*> alive = pending->page.lock()) {
          PageAccessible* page = *alive;
          Control* c = pending->control;
          const int link = pending->link;
          const bool listItem = pending->item;
          page->act_([page, c, link, listItem] {
            // For a list item, the parent is taken as the combo box, and every matching index is
            // selected through the view.
            Control* combo = c->GetParent();
            if (!listItem) {
              page->view_.Press(*c, link);
              return;
            }
            for (int i = 0; combo && i < combo->GetCount(); ++i)
              if (combo->GetItemAt(i) == c) page->view_.SelectComboItem(*combo, i, true);
          });
        }
        // Runs once; the source is removed after the first call.
        return G_SOURCE_REMOVE;
      },
      p, [](gpointer data) { delete static_cast<Pending*>(data); });
}

bool PageAccessible::SetText(AccessItem* item, const std::string& text) {
  bool done = false;
  Control* c = item->node.control;
  // done stays false unless act_ has run the function by the time it returns.
  act_([&] { done = view_.SetEditText(*c, text); });
  return done;
}

}  // namespace uikit
