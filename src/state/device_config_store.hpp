#pragma once
// The live clock configuration, its file (device_config.json) and the count
// of saves made on the user's behalf. Every change goes through one of the
// named operations below; each states what happens when the file can't be
// written.
//
// Records follow util/guarded.hpp: a changer holds the writer mutex while it
// builds the next record from the current one and writes the file, then
// swaps it in under a short exclusive lock. Readers copy and never wait on
// the disk. Callers announce the record they get back, after the call.
//
// Why a save counter: a read from the clock takes a while, and a save made
// meanwhile must win over it. A read notes the revision before it starts and
// stores its record only when no save happened since.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "settings/device_config.hpp"
#include "util/guarded.hpp"
#include "util/result.hpp"

namespace vantrel::state {

class DeviceConfigStore {
public:
    // The number of saves so far; only compared with a later value.
    using Revision = std::uint64_t;

    // A change on the user's behalf is either an edit, which gets a new
    // `updated_at` and is normalised (now), or a note of something the record
    // must remember, stored as given (keep).
    enum class Stamp { now, keep };

    explicit DeviceConfigStore(settings::DeviceConfigV1 initial) : record_(std::move(initial)) {}
    DeviceConfigStore(const DeviceConfigStore&) = delete;
    DeviceConfigStore& operator=(const DeviceConfigStore&) = delete;

    settings::DeviceConfigV1 snapshot() const { return record_.snapshot(); }
    // Runs fn(const DeviceConfigV1&) under the shared lock; keep it to a look.
    template <class F>
    auto read(F&& fn) const {
        return record_.read(std::forward<F>(fn));
    }
    Revision revision() const { return saves_.load(std::memory_order_acquire); }

    // A change on the user's behalf: `change` is applied to the current record
    // (never to a copy from before a wait), which is stamped and normalised
    // (Stamp::now) and saved. The file write is best effort: memory and the
    // announcement follow all the same. Counted as a save. Gives what is stored.
    settings::DeviceConfigV1 change(const std::function<void(settings::DeviceConfigV1&)>& change,
                                    Stamp stamp = Stamp::now);

    // The same for a whole record the user gave.
    settings::DeviceConfigV1 store(settings::DeviceConfigV1 record, Stamp stamp = Stamp::keep);

    // Mirrors something else into the record: `change` says whether it changed
    // anything. Only then the record is stamped and normalised (Stamp::now),
    // saved (best effort) and counted, and given back; otherwise nothing happens (none).
    std::optional<settings::DeviceConfigV1> mirror(const std::function<bool(settings::DeviceConfigV1&)>& change,
                                                   Stamp stamp);

    // Stores a record read from the clock unless a save happened since
    // `since` (the revision noted before the read began). The file write is
    // best effort; not counted as a save. Gives whether it was stored.
    bool replace_from_clock(settings::DeviceConfigV1 record, Revision since);

    // Commits a record pushed to the clock (or cached for it): the file must
    // be written; when it can't be, nothing changes and the error is given.
    // Counted as a save; gives the revision of this save.
    Result<Revision> commit(settings::DeviceConfigV1 record);

    // As commit, but only while the record is still the one of revision
    // `expected` stamped `updated_at` (a slow step ran in between). Gives
    // whether it was stored; a failed write changes nothing.
    Result<bool> commit_if_unchanged(settings::DeviceConfigV1 record, Revision expected,
                                     const std::optional<std::string>& updated_at);

    // For a change whose configuration file is written together with other
    // files, in an order of its own: under the writer mutex, `build` gets the
    // current record, writes every file itself and gives the next record, or
    // an error and nothing changes. Counted as a save.
    Result<settings::DeviceConfigV1> commit_with_files(
        const std::function<Result<settings::DeviceConfigV1>(const settings::DeviceConfigV1&)>& build);

private:
    void count_save() { saves_.fetch_add(1, std::memory_order_acq_rel); }

    util::Guarded<settings::DeviceConfigV1> record_;
    std::atomic<Revision> saves_{0};
};

}  // namespace vantrel::state
