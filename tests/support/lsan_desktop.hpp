#pragma once
// Leak reports the desktop libraries cause by design (font caches, WebKit's
// process-wide JavaScript machinery, the accessibility bus connection): not
// ours. Only these libraries, so a leak of our own through GLib still shows.
// Include in exactly one source of a test program that starts GTK.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libjavascriptcoregtk-4.1.so\n"
           "leak:libdbus-1.so\n"
           "leak:libatk-bridge-2.0.so\n";
}
