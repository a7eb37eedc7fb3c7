/*
 * Answers the notes routes with JSON built from the notes export folder. A caller first asks
 * whether a path belongs here, then passes it on with the raw query. List, search and read all
 * work on one folder, which is looked up from the pipeline config again at each request.
 */
#include "lan_realtime/lan_notes.hpp"

#include <filesystem>

#include "lan_realtime/lan_http.hpp"
#include "recorder_notes/notes_folder.hpp"
#include "recorder_notes/pipeline_config.hpp"
#include "util/json.hpp"

namespace vantrel::lan_realtime {

namespace rn = recorder_notes;

bool is_lan_notes_path(std::string_view path) {
    return path == kNotesListPath || path == kNotesSearchPath || path == kNotesReadPath;
}

LanNotesReply lan_notes_reply(std::string_view path, std::string_view query) {
    const std::string folder = rn::expand_home_path(rn::load_recorder_pipeline_config().export_dir);
    util::Json out = util::Json::object();
    if (path == kNotesListPath) {
        out["export_dir"] = folder;
        out["notes"] = rn::recorder_note_json(rn::list_recorder_notes(folder));
        out["ok"] = true;
    } else if (path == kNotesSearchPath) {
        const std::string q = percent_decode(query, "q");
        out["notes"] = rn::recorder_note_json(rn::search_recorder_notes(folder, q));
        out["ok"] = true;
        out["query"] = q;
    } else {
        // Whatever is neither list nor search is handled as a read, so a caller must check the
        // path with is_lan_notes_path() first. Without a name in the query, name is empty here.
        const std::string name = percent_decode(query, "name");
        auto content = rn::is_safe_note_name(folder, name);
        if (!content) {
            util::OrderedJson missing;
            missing["ok"] = false;
            missing["error"] = "note_not_found";
            return {404, util::dump_json(missing)};
        }
        out["content"] = std::move(*content);
        out["name"] = name;
        out["ok"] = true;
    }
    return {200, util::dump_json(out)};
}

}  // namespace vantrel::lan_realtime
