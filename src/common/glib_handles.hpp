// RAII for GLib, GObject and GIO handles (and the GTK and WebKit objects, which are GObjects):
// each alias frees its handle with the library's own release function. The window shell and the
// address rules both hold such handles, so they live here beside the other handle types.
// Main thread only for GTK and WebKit objects; GLib and GIO values may be released on any thread.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>

#include <string>
#include <string_view>

#include "common/handles.hpp"

namespace tirva {

template <class T>
using GObjectPtr = Handle<T, g_object_unref>;

using GCharPtr = Handle<char, g_free>;
using GErrorPtr = Handle<GError, g_error_free>;
using GVariantPtr = Handle<GVariant, g_variant_unref>;
using GStrvPtr = Handle<char*, g_strfreev>;

// Takes the reference that a "new" or "ref" call handed over.
template <class T>
GObjectPtr<T> adopt(T* object) {
    return GObjectPtr<T>(object);
}

// A GError's message, or a fallback when the library set none.
inline std::string error_text(const GError* error, std::string_view fallback = "unknown error") {
    return error && error->message ? std::string(error->message) : std::string(fallback);
}

}  // namespace tirva
