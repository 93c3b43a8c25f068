/*
 * test_program.cpp -- the-nargol as a player starts and quits it: it opens
 * its window at the size the settings ask for, and the window's close
 * button ends it cleanly, leaving settings.ini with the window position.
 * Needs an X display (Xvfb); talks to the X server through libX11, loaded
 * at run time.
 */
#include "support/kaf_test.h"

#include <gtest/gtest.h>

/* After gtest: Xlib's macros (None, Bool...) would clash with its names. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

/* The few Xlib calls needed, looked up in libX11 when the test runs. */
struct Xlib {
    void *library = nullptr;
    Display *(*open_display)(const char *) = nullptr;
    int (*close_display)(Display *) = nullptr;
    Atom (*intern_atom)(Display *, const char *, Bool) = nullptr;
    Status (*query_tree)(Display *, Window, Window *, Window *, Window **, unsigned int *) = nullptr;
    int (*get_window_property)(Display *, Window, Atom, long, long, Bool, Atom, Atom *, int *,
                               unsigned long *, unsigned long *, unsigned char **) = nullptr;
    Status (*get_window_attributes)(Display *, Window, XWindowAttributes *) = nullptr;
    Status (*send_event)(Display *, Window, Bool, long, XEvent *) = nullptr;
    int (*flush)(Display *) = nullptr;
    int (*free)(void *) = nullptr;
    XErrorHandler (*set_error_handler)(XErrorHandler) = nullptr;

    bool load()
    {
        library = dlopen("libX11.so.6", RTLD_NOW);
        if (!library)
            return false;
        return find(open_display, "XOpenDisplay") && find(close_display, "XCloseDisplay") &&
               find(intern_atom, "XInternAtom") && find(query_tree, "XQueryTree") &&
               find(get_window_property, "XGetWindowProperty") &&
               find(get_window_attributes, "XGetWindowAttributes") &&
               find(send_event, "XSendEvent") && find(flush, "XFlush") && find(free, "XFree") &&
               find(set_error_handler, "XSetErrorHandler");
    }
    template <typename F> bool find(F &function, const char *name)
    {
        function = reinterpret_cast<F>(dlsym(library, name));
        return function != nullptr;
    }
};

/* Other tests open and close windows on the same X server: one may be gone
 * between listing the windows and asking about it. Such a request fails and
 * the window is skipped, instead of Xlib ending the process. */
int ignore_x_error(Display *, XErrorEvent *)
{
    return 0;
}

/* The mapped top-level window whose _NET_WM_PID is pid, or 0. */
Window find_window(Xlib &x, Display *display, pid_t pid)
{
    Atom pid_atom = x.intern_atom(display, "_NET_WM_PID", False);
    Window root_return, parent;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!x.query_tree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; i++) {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char *value = nullptr;
        if (x.get_window_property(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type,
                                  &format, &items, &after, &value) == Success &&
            value && items == 1 && format == 32 &&
            static_cast<pid_t>(*reinterpret_cast<unsigned long *>(value)) == pid) {
            XWindowAttributes attributes;
            if (x.get_window_attributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable)
                found = children[i];
        }
        if (value)
            x.free(value);
    }
    if (children)
        x.free(children);
    return found;
}

/* What a window manager sends when the player clicks the close button. */
void press_close_button(Xlib &x, Display *display, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = x.intern_atom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(x.intern_atom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    x.send_event(display, window, False, NoEventMask, &event);
    x.flush(display);
}

/* Waits up to the time-out for the child to end; its exit status, or -1
 * while it still runs. */
int exited(pid_t child, std::chrono::seconds timeout)
{
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

/* Waits up to the time-out for the child, then kills it; its exit status,
 * or -1. */
int wait_for(pid_t child, std::chrono::seconds timeout)
{
    int status = exited(child, timeout);
    if (status >= 0)
        return status;
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
}

} // namespace

TEST(Program, OpensItsWindowAndQuitsThroughTheCloseButton)
{
    const fs::path game = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "the-nargol";
    ASSERT_TRUE(fs::exists(game)) << game;
    Xlib x;
    ASSERT_TRUE(x.load());
    Display *display = x.open_display(nullptr);
    ASSERT_NE(display, nullptr) << "needs an X display";
    x.set_error_handler(ignore_x_error);

    struct Case {
        const char *settings;
        int width, height;
    };
    const Case cases[] = {
        {"", 640, 480},
        {"[KAF]\ndisplay_width=1280\ndisplay_height=720\nforce_letterbox=true\n", 1280, 720},
        {"[KAF]\ndisplay_width=1280\n", 640, 480},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.settings);
        fs::remove(kaf_test_settings_path());
        if (c.settings[0]) {
            ASSERT_TRUE(kaf_test_write_settings(c.settings));
        }
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            execl(game.c_str(), game.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        Window window = 0;
        for (int i = 0; i < 200 && !window; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            window = find_window(x, display, child);
        }
        if (!window) {
            wait_for(child, std::chrono::seconds(0));
            FAIL() << "no window appeared";
        }
        XWindowAttributes attributes;
        ASSERT_TRUE(x.get_window_attributes(display, window, &attributes));
        EXPECT_EQ(attributes.width, c.width);
        EXPECT_EQ(attributes.height, c.height);

        std::this_thread::sleep_for(std::chrono::milliseconds(300)); /* a few frames */
        /* Press again now and then, as a player would if a press came
         * while a loaded machine was still starting the program. */
        int status = -1;
        for (int press = 0; press < 10 && status < 0; press++) {
            press_close_button(x, display, window);
            status = exited(child, std::chrono::seconds(2));
        }
        if (status < 0)
            status = wait_for(child, std::chrono::seconds(0));
        EXPECT_EQ(status, 0);
        EXPECT_NE(kaf_test_saved_value("KAF", "window_pos_x"), "<missing>");
        EXPECT_NE(kaf_test_saved_value("KAF", "window_pos_y"), "<missing>");
        /* The save left no temporary file of its own beside the settings. */
        const fs::path settings = kaf_test_settings_path();
        for (const auto &entry : fs::directory_iterator(settings.parent_path()))
            EXPECT_EQ(entry.path().filename().string().rfind(settings.filename().string() + ".", 0),
                      std::string::npos)
                << entry.path();
    }
    x.close_display(display);
}
