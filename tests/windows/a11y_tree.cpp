// Prints the accessibility tree of one running program as a screen reader reads it over the
// accessibility bus: one line per object, "depth<TAB>role<TAB>name<TAB>text<TAB>states<TAB>box",
// with the program's web pages reached through their embedding like any other part of its
// windows. The box is "x,y,width,height" in its window's coordinates, empty for an object that
// has none.
// Tabs and line breaks inside names and texts are printed as spaces. Usage: a11y_tree <pid>.
// Exits 1 when no program with that process id is on the bus (yet), 2 on a bus failure.
#include <atspi/atspi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string flat(const char* text) {
    std::string out = text ? text : "";
    for (char& c : out) {
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    return out;
}

std::string take(gchar* text) {
    std::string out = flat(text);
    g_free(text);
    return out;
}

std::string text_of(AtspiAccessible* object) {
    AtspiText* text = atspi_accessible_get_text_iface(object);
    if (!text) return {};
    std::string out;
    const gint count = atspi_text_get_character_count(text, nullptr);
    if (count > 0) out = take(atspi_text_get_text(text, 0, count, nullptr));
    g_object_unref(text);
    return out;
}

std::string states_of(AtspiAccessible* object) {
    std::string out;
    AtspiStateSet* set = atspi_accessible_get_state_set(object);
    if (!set) return out;
    for (const auto& [state, name] : {std::pair{ATSPI_STATE_FOCUSED, "focused"},
                                      {ATSPI_STATE_FOCUSABLE, "focusable"},
                                      {ATSPI_STATE_SENSITIVE, "sensitive"},
                                      {ATSPI_STATE_SHOWING, "showing"}}) {
        if (atspi_state_set_contains(set, state)) out += std::string(out.empty() ? "" : ",") + name;
    }
    g_object_unref(set);
    return out;
}

std::string box_of(AtspiAccessible* object) {
    AtspiComponent* component = atspi_accessible_get_component_iface(object);
    if (!component) return {};
    std::string out;
    if (AtspiRect* box = atspi_component_get_extents(component, ATSPI_COORD_TYPE_WINDOW, nullptr)) {
        out = std::to_string(box->x) + "," + std::to_string(box->y) + "," +
              std::to_string(box->width) + "," + std::to_string(box->height);
        g_free(box);
    }
    g_object_unref(component);
    return out;
}

void print(AtspiAccessible* object, int depth) {
    if (depth > 80) return;
    std::string role = take(atspi_accessible_get_role_name(object, nullptr));
    std::string name = take(atspi_accessible_get_name(object, nullptr));
    std::printf("%d\t%s\t%s\t%s\t%s\t%s\n", depth, role.c_str(), name.c_str(),
                text_of(object).c_str(), states_of(object).c_str(), box_of(object).c_str());
    const gint count = atspi_accessible_get_child_count(object, nullptr);
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, nullptr);
        if (!child) continue;
        print(child, depth + 1);
        g_object_unref(child);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: a11y_tree <pid>\n");
        return 2;
    }
    const guint pid = static_cast<guint>(std::strtoul(argv[1], nullptr, 10));
    if (atspi_init() < 0) return 2;
    // A busy web process can answer late; a call that gets no answer fails rather than hangs.
    atspi_set_timeout(20000, 60000);
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return 2;
    int found = 0;
    const gint apps = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint i = 0; i < apps; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!app) continue;
        if (atspi_accessible_get_process_id(app, nullptr) == pid) {
            print(app, 0);
            found = 1;
        }
        g_object_unref(app);
    }
    g_object_unref(desktop);
    std::fflush(stdout);
    return found ? 0 : 1;
}
