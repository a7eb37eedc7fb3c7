#pragma once
// Leak reports the desktop libraries cause by design (GTK, GLib type and
// font caches, WebKit's process-wide singletons, the session bus): not ours.
// Include in exactly one source of a test program that starts GTK.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libgtk-3.so\n"
           "leak:libgdk-3.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libfontconfig.so\n"
           "leak:libpango\n"
           "leak:libharfbuzz.so\n"
           "leak:libcairo.so\n"
           "leak:libwebkit2gtk-4.1.so\n"
           "leak:libjavascriptcoregtk-4.1.so\n"
           "leak:libayatana\n"
           "leak:libdbusmenu\n"
           "leak:libatk\n"
           "leak:libatspi\n"
           "leak:libepoxy\n"
           "leak:libEGL\n"
           "leak:libGLX\n"
           "leak:libgdk_pixbuf\n"
           "leak:libX11.so\n"
           "leak:libxkbcommon\n";
}
