/* The footprint baseline: the least a desktop program with one web view costs. A GtkApplication
 * (so a second launch hands over on the session bus and exits, as any GtkApplication does) with
 * one window holding one WebKitGTK web view that shows a tiny page. Nothing else: default
 * settings, default web context. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Bare</title></head>"
    "<body style=\"font-family: sans-serif\"><h1>Hello</h1><p>One web view, one tiny "
    "page.</p></body></html>";

static void on_activate(GtkApplication* app, gpointer data) {
    (void)data;
    GList* windows = gtk_application_get_windows(app);
    if (windows) {
        gtk_window_present(GTK_WINDOW(windows->data));
        return;
    }
    GtkWidget* window = gtk_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(window), "Bare web view");
    gtk_window_set_default_size(GTK_WINDOW(window), 460, 590);
    GtkWidget* view = webkit_web_view_new();
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, NULL);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
}

/* Only the first instance starts up: closing its window does not end it, like the program it is
 * compared with. A second launch hands over and exits. */
static void on_startup(GApplication* app, gpointer data) {
    (void)data;
    g_application_hold(app);
}

int main(int argc, char** argv) {
    GtkApplication* app =
        gtk_application_new("app.tirva.bench.BareView", G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(app, "startup", G_CALLBACK(on_startup), NULL);
    g_signal_connect(app, "activate", G_CALLBACK(on_activate), NULL);
    int status = g_application_run(G_APPLICATION(app), argc, argv);
    g_object_unref(app);
    return status;
}
