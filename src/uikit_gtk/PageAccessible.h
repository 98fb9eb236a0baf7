// The page's controls for assistive technology on the desktop: ATK objects (which GTK's
// bridge puts on the accessibility bus) made from the kit's accessible tree, children of
// the window's own accessible object in place of the drawing area. Each offers what its
// role calls for: extents on the screen and focus (all), the "click" action (buttons,
// check boxes, links, list items; "press" opens a combo box), text (labels, links, the
// edit box, which is also editable), the value (the progress bar).
//
// Sync after every change of the page brings the objects in line and tells what changed
// with the events a screen reader listens for: children added and removed, names,
// states (focus among them), values and texts. Nothing is built until a client first
// asks for the window's children.
#pragma once
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "uikit/Accessibility.h"
#include "uikit/PageView.h"

namespace uikit {

struct AccessItem;

// A top-level window whose accessible object shows the page set on it (SetPage) as its
// children.
GtkWidget* NewPageWindow();

class PageAccessible {
 public:
  // `act` runs a change asked for by a client (a click, a typed text) as input would:
  // the host redraws and lets a modal loop end afterwards.
  using Act = std::function<void(const std::function<void()>& change)>;
  PageAccessible(PageView& view, GtkWidget* window, GtkWidget* area, Act act);
  ~PageAccessible();
  PageAccessible(const PageAccessible&) = delete;
  PageAccessible& operator=(const PageAccessible&) = delete;

  void Sync();
  // The window is a dialog with this name and description (a message box's text).
  void SetDialog(const std::string& name, const std::string& description);

  // For the ATK objects.
  int ChildCount(AccessItem* parent);
  AtkObject* RefChild(AccessItem* parent, int index);
  int IndexInParent(AccessItem* item);
  void ScreenRect(AccessItem* item, int& x, int& y, int& w, int& h, AtkCoordType coords);
  void FillStates(AccessItem* item, AtkStateSet* set);
  bool GrabFocus(AccessItem* item);
  void Press(AccessItem* item);
  bool SetText(AccessItem* item, const std::string& text);
  PageView& View() { return view_; }

 private:
  void Build();
  void Reconcile(AtkObject* parentObject, AccessItem* parent, std::vector<std::unique_ptr<AccessItem>>& items,
                 const std::vector<AccessibleNode>& nodes, bool tell);
  void Refresh(AccessItem& item, bool tell);
  std::unique_ptr<AccessItem> Make(const AccessibleNode& node, AtkObject* parentObject, AccessItem* parent);
  bool WindowHasFocus() const;

  PageView& view_;
  GtkWidget* window_;
  GtkWidget* area_;
  Act act_;
  bool built_ = false;
  std::vector<std::unique_ptr<AccessItem>> top_;
  // Clicks wait for an idle turn (a client's call must not run a modal loop): they look
  // here first whether the page is still there.
  std::shared_ptr<PageAccessible*> alive_;
};

}  // namespace uikit
