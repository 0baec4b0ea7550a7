// RAII for the GLib, GObject, GIO, GTK and WebKit handles that the window shell keeps: each alias
// frees its handle with the library's own release function. Main thread only for GTK and WebKit
// objects; GLib and GIO values may be released on any thread.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>

#include "common/handles.hpp"

namespace tirva::shell {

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

}  // namespace tirva::shell
