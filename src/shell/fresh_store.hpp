// Clean drawing of transparent web views at the cost of WebKit's own drawing. Main thread.
//
// Without compositing, WebKitGTK 2.50 keeps a view's pixels in a store of its own and blends each
// update from the web process over what the store holds (source over, where a copy is meant). On a
// transparent page, pixels that an update makes clearer keep what the store held there, and a
// half-transparent shadow repainted again and again grows darker.
//
// WebKit tells the view about every update it takes into its store, at once and one at a time: it
// invalidates the update's region of the view's window, after the store has changed. An
// invalidate handler on that window reads the store there, so a copy of the store is kept in step
// with it, update by update, and each update is judged against the pixels it was blended over:
//  - over a clear pixel, blending gives what the page drew;
//  - over a half-transparent pixel, it gives something else;
//  - over opaque pixels, it gives what the page drew where that stays opaque, and leaves the old
//    pixel where the page made it clearer. So an update over opaque pixels counts as drawn right
//    only where it changed some of them: one that changed none may have cleared them (but for
//    the web process's repaint of the whole view right after a size change, before its answer).
// An update drawn right goes to the screen. Otherwise the view draws from a fresh store: WebKit
// makes one, filled by one whole frame, when the view's size changes, so the view is allocated one
// to three rows taller than the window, the extra rows above it where they are never seen (a page
// anchored at the bottom keeps its pixels in place). Each renewal picks a height that is neither
// the view's, nor that of the last store known, nor the window's (which the view passes through
// when the window allocates it anew), so it always gives a new store of a height of its own.
//
// That the fresh store is in is known from the page itself: after the size change, a script in a
// world of its own waits for the page's next animation frame and a task after it, and answers the
// height the page has. The web process sends that answer after the frame it drew at that height,
// over the same channel as its updates, so when the answer comes the store holds it. The fresh
// store's own frame is the first update over the whole view after the size change (an
// invalidation from anyone else changes nothing in the store); the updates after it are judged as
// above. Until the answer comes, the view keeps what it showed.
//
// At a show, nothing from an earlier show is drawn: the view shows nothing until its owner says
// that the page has its new state (`renew_store`), or a short wait without that has passed, and a
// fresh store drawn after that has come.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <optional>

namespace tirva::shell::detail {

// From now on the transparent view in `window` is drawn clean.
void keep_stores_fresh(GtkWidget* window, WebKitWebView* view);

// The page has taken a new state: draw it from a fresh store. Nothing for another view.
void renew_store(WebKitWebView* view);

// For the pill benchmark only: false leaves the transparent views made from now on to WebKit's
// own drawing, for comparison.
void set_fresh_stores(bool on);
bool fresh_stores();

// For tests: how long a shown view waits for its owner's word before it draws by itself; none
// waits for the owner alone.
void set_show_patience(std::optional<std::chrono::milliseconds> patience);

}  // namespace tirva::shell::detail
