#pragma once
// The notes routes of the LAN server: GET /api/v1/notes/list, /search?q= and
// /read?name= on the notes export folder (its "~/" expanded), answered
// with the bodies the routes promise. Blocking (folder scan): run on the pool.
#include <string>
#include <string_view>

namespace vantrel::lan_realtime {

inline constexpr std::string_view kNotesListPath = "/api/v1/notes/list";
inline constexpr std::string_view kNotesSearchPath = "/api/v1/notes/search";
inline constexpr std::string_view kNotesReadPath = "/api/v1/notes/read";

bool is_lan_notes_path(std::string_view path);

struct LanNotesReply {
    int status = 200;
    std::string body;  // compact JSON
};

// The reply to a GET of one of the three paths with that query.
LanNotesReply lan_notes_reply(std::string_view path, std::string_view query);

}  // namespace vantrel::lan_realtime
