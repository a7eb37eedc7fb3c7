// The read route's name: any query is percent-decoded and checked against a
// notes folder holding one note, a hidden note, a note beside the folder and
// a link to it. Only the note itself is ever read, and only under a name that
// passes every rule.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <string_view>

#include "lan_realtime/lan_http.hpp"
#include "recorder_notes/notes_folder.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;
using namespace vantrel;

namespace {

// Removed again when the fuzzer exits.
struct Scratch {
    fs::path root;
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

fs::path make_folder(Scratch& scratch) {
    std::string tmpl = (fs::temp_directory_path() / "vantrel-fuzz-notes-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) __builtin_trap();
    const fs::path root(tmpl);
    scratch.root = root;
    fs::create_directories(root / "notes");
    std::ofstream(root / "notes" / "a.md") << "the note";
    std::ofstream(root / "notes" / ".h.md") << "hidden";
    std::ofstream(root / "secret.md") << "secret";
    fs::create_symlink(root / "secret.md", root / "notes" / "l.md");
    return root / "notes";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Scratch scratch;
    static const fs::path folder = make_folder(scratch);
    const std::string_view query(reinterpret_cast<const char*>(data), size);
    const std::string name = lan_realtime::percent_decode(query, "name");
    const auto text = recorder_notes::is_safe_note_name(folder, name);
    if (!text) return 0;
    const std::string_view trimmed = util::trim_unicode(name);
    if (*text != "the note" || trimmed != "a.md" || util::has_control_or_invalid(name)) __builtin_trap();
    return 0;
}
