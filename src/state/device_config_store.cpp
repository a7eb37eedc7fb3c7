/*
 * Runs each change of the clock configuration under the record's writer mutex, so building the
 * record, writing the file and raising the save counter form one step for other writers. The
 * operations differ in whether a failed file write stops them and whether they count as a save.
 * replace_from_clock and commit_if_unchanged compare the counter to detect a save made meanwhile.
 */
#include "state/device_config_store.hpp"

#include "util/time.hpp"

namespace vantrel::state {

using settings::DeviceConfigV1;

namespace {

// The stamp is set before normalising, so apply_device_config gets the new updated_at; with keep
// neither happens.
void finish_user_change(DeviceConfigV1& live, DeviceConfigStore::Stamp stamp) {
    if (stamp == DeviceConfigStore::Stamp::keep) return;
    live.updated_at = util::local_timestamp_iso();
    live = settings::apply_device_config(std::move(live));
}

}  // namespace

DeviceConfigV1 DeviceConfigStore::change(const std::function<void(DeviceConfigV1&)>& change, Stamp stamp) {
    return record_.write([&](DeviceConfigV1& live) {
        change(live);
        finish_user_change(live, stamp);
        (void)settings::save_device_config_file(live);
        count_save();
        return live;
    });
}

DeviceConfigV1 DeviceConfigStore::store(DeviceConfigV1 record, Stamp stamp) {
    return change([&](DeviceConfigV1& live) { live = std::move(record); }, stamp);
}

std::optional<DeviceConfigV1> DeviceConfigStore::mirror(const std::function<bool(DeviceConfigV1&)>& change,
                                                        Stamp stamp) {
    return record_.write([&](DeviceConfigV1& live) -> std::optional<DeviceConfigV1> {
        // Edited as a copy, so a callback that alters the record and then says false changes
        // nothing.
        DeviceConfigV1 next = live;
        if (!change(next)) return std::nullopt;
        finish_user_change(next, stamp);
        (void)settings::save_device_config_file(next);
        count_save();
        live = next;
        return next;
    });
}

bool DeviceConfigStore::replace_from_clock(DeviceConfigV1 record, Revision since) {
    // The file is written under the writer mutex too, so a read that lost to
    // a save can't overwrite that save on disk either.
    return record_.write([&](DeviceConfigV1& live) {
        // A read that noted revision 7 loses when a save has made it 8: neither file nor record is
        // touched.
        if (revision() != since) return false;
        (void)settings::save_device_config_file(record);
        live = std::move(record);
        return true;
    });
}

Result<DeviceConfigStore::Revision> DeviceConfigStore::commit(DeviceConfigV1 record) {
    return record_.write([&](DeviceConfigV1& live) -> Result<Revision> {
        VANTREL_TRY_STATUS(settings::save_device_config_file(record));
        live = std::move(record);
        count_save();
        // Read under the writer mutex, where every count is raised, so this is the number of this
        // very save.
        return revision();
    });
}

Result<bool> DeviceConfigStore::commit_if_unchanged(DeviceConfigV1 record, Revision expected,
                                     const std::optional<std::string>& updated_at) {
    return record_.write([&](DeviceConfigV1& live) -> Result<bool> {
        // Both are compared because replace_from_clock swaps the record without raising the count;
        // the stamp can show that change.
        if (live.updated_at != updated_at || revision() != expected) return false;
        VANTREL_TRY_STATUS(settings::save_device_config_file(record));
        live = std::move(record);
        count_save();
        return true;
    });
}

Result<DeviceConfigV1> DeviceConfigStore::commit_with_files(
    const std::function<Result<DeviceConfigV1>(const DeviceConfigV1&)>& build) {
    return record_.write([&](DeviceConfigV1& live) -> Result<DeviceConfigV1> {
        // An error from build returns here, before the record or the count changes.
        VANTREL_TRY(DeviceConfigV1 next, build(live));
        live = next;
        count_save();
        return next;
    });
}

}  // namespace vantrel::state
