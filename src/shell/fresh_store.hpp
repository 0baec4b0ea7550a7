// Clean drawing of transparent web views at the cost of WebKit's own drawing. Main thread.
//
// Without compositing, WebKitGTK 2.50 keeps a view's pixels in a store of its own and blends each
// update from the web process over what the store holds (source over, where a copy is meant). An
// update is drawn right only where the pixels it covers are opaque before and after it; on a
// transparent page, pixels that a new frame makes clearer keep what an earlier frame put there,
// and a half-transparent shadow repainted again and again grows darker.
//
// WebKit makes a new store, filled by one whole frame rendered for it, whenever the view's size
// changes. So the view is allocated one row taller or not, the extra row above the window where
// it is never seen (a page anchored at the bottom keeps its pixels in place), and each change of
// that row gives a fresh store. One is asked for:
//  - when an update covers a pixel that was not opaque in the frame last drawn (an entrance, a
//    change of the page's shape); an update inside opaque pixels is drawn as WebKit draws it;
//  - when the owner says the page has taken a new state (`renew_store`), and once more a little
//    after a burst of them, so that the last frame of an animation is a whole one;
//  - when the view is shown: until the owner's renewal (or a short wait without one), the view
//    shows nothing rather than the frame of an earlier show.
// Until the whole frame is in, the view keeps the frame it last drew. A whole frame is known only
// by damage over the whole view, which an expose of the old store or a later update folded into
// the same frame gives as well; so the renewal after a burst is repeated until two whole frames
// agree wherever they are not opaque.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tirva::shell::detail {

// From now on the transparent view in `window` is drawn clean.
void keep_stores_fresh(GtkWidget* window, WebKitWebView* view);

// The page has taken a new state: draw it from a fresh store. Nothing for another view.
void renew_store(WebKitWebView* view);

// For the pill benchmark only: false leaves the transparent views made from now on to WebKit's
// own drawing, for comparison.
void set_fresh_stores(bool on);
bool fresh_stores();

}  // namespace tirva::shell::detail
