/*
 * Declares the data shapes and the calls for listing the files on a recorder and for deleting one
 * of them. Each record has a member table that pairs JSON keys with struct fields, so reading and
 * writing share one description. Small kind types change how a single member is read or written,
 * and the response table nests the entry table to handle its list of files. A listing ends as a
 * RecorderFilesResponse, while a deletion gives ordered JSON directly.
 */
#pragma once
// The recorder's files at an address the user may type: one normalised list
// record, and deleting one file. Blocking: run on the pool.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/json.hpp"
#include "util/record_table.hpp"
#include "util/result.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::recorder_notes {

inline constexpr std::int64_t kRecorderFilesTimeoutMs = 3'000;
inline constexpr std::int64_t kRecorderDeleteTimeoutMs = 3'500;

// The kinds named in the table below give duration_sec and bookmarks_sec their own reading rules;
// the other members use the table's default for their type.
struct RecorderFileEntry {
    std::string name;
    std::uint64_t size_bytes = 0;
    double duration_sec = 0.0;
    std::vector<double> bookmarks_sec;
    std::string format;
};

// The two capacities count kilobytes while an entry's size_bytes counts bytes, so convert before
// comparing them.
struct RecorderFilesResponse {
    bool ok = false;
    std::string device_url;
    std::string storage;
    std::uint64_t free_kb = 0;
    std::uint64_t total_kb = 0;
    bool recording = false;
    std::vector<RecorderFileEntry> files;
};

// Kinds of the two records: any JSON number (written as null when not
// finite), and lists where null reads as empty.
struct AnyNumber {
    Status read(double& out, const util::Json& v) const;
    template <class J>
    J write(const double& value) const;
};
struct NumberListOrNull {
    Status read(std::vector<double>& out, const util::Json& v) const;
    template <class J>
    J write(const std::vector<double>& value) const;
};
// Wraps a nested list so that null is accepted where the array should be. Writing is not changed:
// an empty vector is handed to the wrapped list like any other.
template <class Table>
struct RecordListOrNull {
    util::NestedList<Table> list;
    template <class Rec>
    Status read(std::vector<Rec>& out, const util::Json& v) const {
        if (v.is_null()) {
            // Null has to empty the vector, or entries already in `out` would survive the read.
            out.clear();
            return {};
        }
        return list.read(out, v);
    }
    template <class J, class Rec>
    J write(const std::vector<Rec>& value) const {
        // The `template` keyword is required because the type of `list` depends on Table; without
        // it the `<` would be parsed as less-than.
        return list.template write<J>(value);
    }
};

// The starting value given to the nested list for its entries, with each field at its default.
inline RecorderFileEntry recorder_file_entry_base() { return {}; }

// Has to stand before the response table, which uses both its value and its type.
inline constexpr auto kRecorderFileEntryMembers =
    util::record_table<RecorderFileEntry>("RecorderFileEntry",
                                          util::member("name", &RecorderFileEntry::name),
                                          util::member("size_bytes", &RecorderFileEntry::size_bytes),
                                          util::member("duration_sec", &RecorderFileEntry::duration_sec, AnyNumber{}),
                                          util::member("bookmarks_sec", &RecorderFileEntry::bookmarks_sec,
                                                       NumberListOrNull{}),
                                          util::member("format", &RecorderFileEntry::format))
        .objects_only();

// decltype of a constexpr variable is const, so remove_const_t is needed to name the plain table
// type.
inline constexpr auto kRecorderFilesResponseMembers =
    util::record_table<RecorderFilesResponse>(
        "RecorderFilesResponse", util::member("ok", &RecorderFilesResponse::ok),
        util::member("device_url", &RecorderFilesResponse::device_url),
        util::member("storage", &RecorderFilesResponse::storage),
        util::member("free_kb", &RecorderFilesResponse::free_kb),
        util::member("total_kb", &RecorderFilesResponse::total_kb),
        util::member("recording", &RecorderFilesResponse::recording),
        util::member("files", &RecorderFilesResponse::files,
                     RecordListOrNull<std::remove_const_t<decltype(kRecorderFileEntryMembers)>>{
                         util::nested_list(kRecorderFileEntryMembers, recorder_file_entry_base)}))
        .objects_only();

// The strict reader of a clock reply (a value, or its text) and the writer.
Result<RecorderFilesResponse> read_recorder_files_response(const util::Json& value);
Result<RecorderFilesResponse> parse_recorder_files_response(std::string_view text);
util::OrderedJson recorder_files_response_json(const RecorderFilesResponse& response);

Result<RecorderFilesResponse> recorder_list_files(const state::AppState& state,
                                                  const std::optional<std::string>& device_url);
// {ok, file_name, detail}.
Result<util::OrderedJson> recorder_delete_file(const state::AppState& state,
                                               const std::optional<std::string>& device_url,
                                               std::string_view file_name);

}  // namespace vantrel::recorder_notes
