#pragma once
/* The seam between vantrel-desktop and its window module,
 * libvantrel-window.so: one C entry point taking this struct. The program
 * loads the module only to show its window, so the program itself (and
 * --headless) links no GTK or WebKit.
 *
 * The struct carries the window's settings as values and the program's side
 * as callbacks; the module calls them on the main thread. The framework
 * pointer handed to attach() is a vantrel::platform::WebViewApp, built from
 * the same platform headers on both sides: the program attaches its commands,
 * state, tray and assets to it exactly as it does to the headless bridge. */
#ifdef __cplusplus
extern "C" {
#endif

/* Raised whenever the struct or the meaning of a member changes. */
#define VANTREL_WINDOW_ABI 1
#define VANTREL_WINDOW_ENTRY "vantrel_window_run"
#define VANTREL_WINDOW_MODULE_FILE "libvantrel-window.so"

struct vantrel_window_host {
    unsigned abi;         /* VANTREL_WINDOW_ABI */
    unsigned struct_size; /* sizeof(struct vantrel_window_host) */
    /* The first four members stay where they are in every version, so a
     * module of another version can still say so. */
    void* context; /* handed back to every callback */
    /* The reason the window could not run, e.g. "cannot open the display". */
    void (*fail)(void* context, const char* message);

    const char* application_id;   /* window class, folder names */
    const char* application_name;
    const char* window_label;
    const char* window_title;
    int width, height, min_width, min_height;
    const char* content_path; /* asset path loaded at start */
    const char* dev_url;      /* NULL: the assets; else this loopback address */
    int developer_extras;
    const char* data_dir;  /* the page's local storage */
    const char* cache_dir; /* WebKit's caches and the tray icon */

    /* The framework exists and the main loop has not started: attach to the
     * vantrel::platform::WebViewApp `app`. Nonzero: the run ends with exit
     * code 1 (the program has said why). */
    int (*attach)(void* context, void* app);
    /* The loop has ended with `code`; the window and tray still exist and
     * are destroyed after this returns. */
    void (*detach)(void* context, int code);
};

/* Runs the window until it quits; gives the process exit code. */
typedef int (*vantrel_window_run_fn)(const struct vantrel_window_host* host);
int vantrel_window_run(const struct vantrel_window_host* host);

#ifdef __cplusplus
}
#endif
