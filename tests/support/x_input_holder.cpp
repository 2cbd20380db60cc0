#include "support/x_input_holder.h"

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <set>

namespace vantle::test {
namespace {

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T> Reply<T> owned(T* reply) {
    return Reply<T>(reply, &std::free);
}

struct Shown {
    xcb_window_t id = XCB_WINDOW_NONE;
    bool viewable = false;
    std::optional<long> pid;
    std::string windowClass;
    std::string title;
};

xcb_atom_t atom(xcb_connection_t* connection, const std::string& name) {
    const auto reply = owned(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.data()),
        nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::string property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name) {
    const auto reply = owned(xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr));
    if (!reply || reply->format != 8)
        return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

std::optional<long> processOf(xcb_connection_t* connection, xcb_window_t window,
                              xcb_atom_t pidAtom) {
    const auto reply = owned(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1),
        nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    return static_cast<long>(*static_cast<const uint32_t*>(xcb_get_property_value(reply.get())));
}

// The window a WINDOW property names, or none.
xcb_window_t windowProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name) {
    const auto reply = owned(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, name, XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return XCB_WINDOW_NONE;
    return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
}

// The child of the root that holds `window`, or none.
xcb_window_t topLevelOf(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window) {
    for (int depth = 0; window != XCB_WINDOW_NONE && depth < 64; ++depth) {
        const auto tree =
            owned(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
        if (!tree)
            return XCB_WINDOW_NONE;
        if (tree->parent == root)
            return window;
        window = tree->parent;
    }
    return XCB_WINDOW_NONE;
}

std::string programOf(long pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

std::string describe(const Shown& window) {
    char id[16];
    std::snprintf(id, sizeof id, "0x%x", window.id);
    // WM_CLASS holds the instance and the class, each ended by a NUL.
    const std::string instance = window.windowClass.substr(0, window.windowClass.find('\0'));
    std::string said =
        std::string("window ") + id + " \"" + window.title + "\" of class \"" + instance + "\"";
    if (window.pid)
        said += " (process " + std::to_string(*window.pid) + " " + programOf(*window.pid) + ")";
    else
        said += " (no process id)";
    return said;
}

// Whether another client holds a grab: ours is refused with AlreadyGrabbed.
// Taken for an instant and given back, so that the message can say so.
std::string grabs(xcb_connection_t* connection, xcb_window_t root) {
    std::string held;
    const auto keyboard =
        owned(xcb_grab_keyboard_reply(connection,
                                      xcb_grab_keyboard(connection, 0, root, XCB_CURRENT_TIME,
                                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                      nullptr));
    if (keyboard && keyboard->status == XCB_GRAB_STATUS_SUCCESS)
        xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
    else if (keyboard && keyboard->status == XCB_GRAB_STATUS_ALREADY_GRABBED)
        held += "; the keyboard is grabbed";
    const auto pointer = owned(xcb_grab_pointer_reply(
        connection,
        xcb_grab_pointer(connection, 0, root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                         XCB_WINDOW_NONE, XCB_CURSOR_NONE, XCB_CURRENT_TIME),
        nullptr));
    if (pointer && pointer->status == XCB_GRAB_STATUS_SUCCESS)
        xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
    else if (pointer && pointer->status == XCB_GRAB_STATUS_ALREADY_GRABBED)
        held += "; the pointer is grabbed";
    xcb_flush(connection);
    return held;
}

} // namespace

std::string foreignInputHolder(const std::string& display, const std::vector<long>& own) {
    int screenNumber = 0;
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
        xcb_connect(display.c_str(), &screenNumber), &xcb_disconnect);
    if (xcb_connection_has_error(connection.get()))
        return "the display " + display + " cannot be reached";
    xcb_connection_t* const c = connection.get();
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0)
        return "the display " + display + " has no screen " + std::to_string(screenNumber);
    const xcb_window_t root = screens.data->root;
    const xcb_atom_t pidAtom = atom(c, "_NET_WM_PID");
    const xcb_atom_t nameAtom = atom(c, "_NET_WM_NAME");

    const auto tree = owned(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!tree)
        return "the windows of " + display + " cannot be listed";
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    // Bottom to top, as the server stacks them.
    std::vector<Shown> windows;
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        Shown window;
        window.id = children[i];
        const auto attributes = owned(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window.id), nullptr));
        window.viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        window.pid = processOf(c, window.id, pidAtom);
        window.windowClass = property(c, window.id, XCB_ATOM_WM_CLASS);
        window.title = property(c, window.id, nameAtom);
        if (window.title.empty())
            window.title = property(c, window.id, XCB_ATOM_WM_NAME);
        windows.push_back(std::move(window));
    }
    // The bits of an id above the resource mask name the client that made it.
    const auto clientOf = [&](xcb_window_t id) { return id & ~setup->resource_id_mask; };
    const std::set<long> ownProcesses(own.begin(), own.end());
    std::set<uint32_t> ownClients;
    for (const Shown& window : windows)
        if (window.pid && ownProcesses.contains(*window.pid))
            ownClients.insert(clientOf(window.id));
    const auto foreignWindow = [&](xcb_window_t id, std::optional<long> pid) {
        return pid ? !ownProcesses.contains(*pid) : !ownClients.contains(clientOf(id));
    };
    // A window manager that names itself (one a test started) frames the
    // windows: its own windows are the display's, and a frame is judged by
    // the windows it holds.
    const xcb_window_t manager = windowProperty(c, root, atom(c, "_NET_SUPPORTING_WM_CHECK"));
    const auto foreign = [&](const Shown& window) {
        if (manager == XCB_WINDOW_NONE || clientOf(window.id) != clientOf(manager))
            return foreignWindow(window.id, window.pid);
        std::vector<xcb_window_t> inside{window.id};
        for (std::size_t i = 0; i < inside.size() && i < 64; ++i) {
            const auto tree = owned(xcb_query_tree_reply(c, xcb_query_tree(c, inside[i]), nullptr));
            if (!tree)
                continue;
            const xcb_window_t* held = xcb_query_tree_children(tree.get());
            for (int k = 0; k < xcb_query_tree_children_length(tree.get()); ++k) {
                if (clientOf(held[k]) != clientOf(manager) &&
                    foreignWindow(held[k], processOf(c, held[k], pidAtom)))
                    return true;
                inside.push_back(held[k]);
            }
        }
        return false;
    };

    std::string held;
    const auto focus = owned(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    // None (0) and PointerRoot (1) are no window.
    const xcb_window_t focused = focus && focus->focus != root && focus->focus > 1
                                     ? topLevelOf(c, root, focus->focus)
                                     : xcb_window_t(XCB_WINDOW_NONE);
    for (const Shown& window : windows)
        if (window.id == focused && window.viewable && foreign(window))
            held = describe(window) + " has the keyboard focus";
    // Any other window shown: on a test's own display none should be.
    bool onTop = true;
    for (auto window = windows.rbegin(); held.empty() && window != windows.rend(); ++window) {
        if (!window->viewable)
            continue;
        if (foreign(*window))
            held = describe(*window) + (onTop ? " is on top" : " is shown");
        onTop = false;
    }
    return held.empty() ? held : held + grabs(c, root);
}

} // namespace vantle::test
