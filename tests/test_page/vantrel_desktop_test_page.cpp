// vantrel-desktop with its window as the user runs it, but serving the test
// page instead of the web interface, so a test can watch the page's calls
// and events by the colour of its band.
#include "app/run.hpp"
#include "test_page/test_page.hpp"

int main() {
    vantrel::app::RunOptions options;
    options.assets = vantrel::testing::test_page_asset;
    // The window module of this build (the program is not beside it).
    options.window_module = VANTREL_WINDOW_MODULE_PATH;
    return vantrel::app::run(options);
}
