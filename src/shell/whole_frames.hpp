// Drawing of transparent web views from whole frames. Main thread.
//
// Without compositing, WebKitGTK 2.50 keeps a view's pixels in a store of its own and blends each
// update over what the store holds (source over, where a copy is meant). On an opaque page that
// is harmless; on a transparent one, pixels that a new frame leaves clear keep whatever an
// earlier frame put there, and a half-transparent shadow grows darker with every frame that
// repaints it. Compositing would avoid the store, at the cost of a graphics stack in the shared
// web process. So a transparent view is drawn instead from the page's whole current frame,
// rendered afresh onto a clear surface (the view's snapshot) each time WebKit has new pixels.
#pragma once

#include <webkit2/webkit2.h>

namespace tirva::shell::detail {

// From now on the view shows only whole frames of its page; none of them outlives a hide.
void draw_whole_frames(WebKitWebView* view);

}  // namespace tirva::shell::detail
