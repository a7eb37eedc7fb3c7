// vantrel-manifest: prints what the web interface is built against (the
// command table, the event names and the default records) as one JSON
// document. The web build runs it; see app/command_manifest.hpp.
#include <exception>
#include <iostream>
#include <string>

#include "app/command_manifest.hpp"
#include "app/command_table.hpp"

int main(int argc, char**) {
    if (argc != 1) {
        std::cerr << "usage: vantrel-manifest\n";
        return 2;
    }
    auto table = vantrel::app::build_command_table();
    if (!table) {
        std::cerr << "vantrel-manifest: " << table.error().text() << "\n";
        return 1;
    }
    auto manifest = vantrel::app::command_manifest(*table);
    if (!manifest) {
        std::cerr << "vantrel-manifest: " << manifest.error().text() << "\n";
        return 1;
    }
    std::string text;
    try {
        text = manifest->dump(2, ' ', false, vantrel::util::OrderedJson::error_handler_t::strict);
    } catch (const std::exception& ex) {
        std::cerr << "vantrel-manifest: " << ex.what() << "\n";
        return 1;
    }
    std::cout << text << "\n";
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "vantrel-manifest: could not write the manifest\n";
        return 1;
    }
    return 0;
}
