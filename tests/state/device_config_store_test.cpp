// The clock configuration's store: what each operation stores, writes and
// counts, and what it leaves alone when the file can't be written.
#include "state/device_config_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "settings/device_config.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace vantrel::state {
namespace {

using settings::DeviceConfigV1;
using Stamp = DeviceConfigStore::Stamp;
using testing::read_file;

// Drives the store through its operations and compares its snapshot, its file and its revision
// count after them. The rig starts from a normalised configuration with a fixed old time stamp, so
// a fresh stamp or a stray edit shows up. An edit through change stays in memory even when the
// file can't be written, whereas the commits move the memory only once their files are written.
// Callers note a revision and hand it back later, and replace_from_clock and commit_if_unchanged
// give way when it is out of date. home comes before store, so it is set up first and torn down
// last.
struct StoreRig {
    testing::TempHome home;
    DeviceConfigStore store{initial()};

    static DeviceConfigV1 initial() {
        // Normalised up front, so a later normalising pass has nothing left to alter and snapshots
        // can be compared with initial() directly.
        DeviceConfigV1 c = settings::apply_device_config(DeviceConfigV1{});
        c.updated_at = "2020-01-01T00:00:00";
        return c;
    }
    std::filesystem::path file() const { return home.data_dir() / "device_config.json"; }
    bool file_exists() const { return std::filesystem::exists(file()); }
    // A regular file where the data folder belongs: every write fails.
    void block_the_data_folder() { testing::write_file(home.data_dir(), "not a folder"); }
};

TEST(DeviceConfigStore, AnEditIsStampedNormalisedSavedAndCounted) {
    StoreRig rig;
    const auto before = rig.store.revision();
    // 250 is over the range and must be stored as 100. The returned value is the normalised one,
    // which is why it can be compared with both the snapshot and the file.
    const DeviceConfigV1 stored = rig.store.change([](DeviceConfigV1& c) { c.audio.volume_pct = 250; });
    EXPECT_EQ(stored.audio.volume_pct, 100) << "normalised";
    EXPECT_NE(stored.updated_at, StoreRig::initial().updated_at);
    EXPECT_EQ(rig.store.snapshot(), stored);
    EXPECT_EQ(read_file(rig.file()), settings::device_config_file_text(stored));
    EXPECT_EQ(rig.store.revision(), before + 1);
}

TEST(DeviceConfigStore, AKeptNoteIsStoredAsGiven) {
    StoreRig rig;
    // Stamp::keep leaves updated_at alone, yet the edit still counts as a revision.
    const DeviceConfigV1 stored = rig.store.change([](DeviceConfigV1& c) { c.custom_voice_bytes = 77; }, Stamp::keep);
    EXPECT_EQ(stored.updated_at, StoreRig::initial().updated_at);
    EXPECT_EQ(stored.custom_voice_bytes, 77u);
    EXPECT_EQ(rig.store.revision(), 1u);
}

TEST(DeviceConfigStore, AnEditSurvivesAFileThatCannotBeWritten) {
    StoreRig rig;
    rig.block_the_data_folder();
    const DeviceConfigV1 stored = rig.store.change([](DeviceConfigV1& c) { c.audio.muted = true; });
    EXPECT_TRUE(rig.store.snapshot().audio.muted);
    EXPECT_EQ(rig.store.snapshot(), stored);
    // The revision counts the edit held in memory, whether or not it reached the disk.
    EXPECT_EQ(rig.store.revision(), 1u);
}

TEST(DeviceConfigStore, AMirrorThatChangesNothingTouchesNothing) {
    StoreRig rig;
    // The callback's result says whether it changed anything. With false, even Stamp::now must not
    // touch the time stamp, and the result is empty.
    EXPECT_FALSE(rig.store.mirror([](DeviceConfigV1&) { return false; }, Stamp::now));
    EXPECT_FALSE(rig.file_exists());
    EXPECT_EQ(rig.store.revision(), 0u);
    EXPECT_EQ(rig.store.snapshot(), StoreRig::initial());

    auto changed = rig.store.mirror(
        [](DeviceConfigV1& c) {
            c.device.device_id = "ABC";
            return true;
        },
        Stamp::keep);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->device.device_id, "ABC");
    EXPECT_EQ(changed->updated_at, StoreRig::initial().updated_at);
    EXPECT_TRUE(rig.file_exists());
    EXPECT_EQ(rig.store.revision(), 1u);
}

TEST(DeviceConfigStore, AClockReadLosesToASaveMadeWhileItRan) {
    StoreRig rig;
    DeviceConfigV1 read = StoreRig::initial();
    read.persona.custom_name = "From the clock";

    // Notes revision 0 as a clock read begins. The save on the next line raises it to 1, so the
    // read arrives with an outdated number and is dropped.
    const auto noted = rig.store.revision();
    const DeviceConfigV1 saved = rig.store.change([](DeviceConfigV1& c) { c.persona.custom_name = "Saved"; });
    EXPECT_FALSE(rig.store.replace_from_clock(read, noted));
    EXPECT_EQ(rig.store.snapshot(), saved);
    EXPECT_EQ(read_file(rig.file()), settings::device_config_file_text(saved));

    // The same read with the current revision is taken exactly as it came, including its old time
    // stamp.
    EXPECT_TRUE(rig.store.replace_from_clock(read, rig.store.revision()));
    EXPECT_EQ(rig.store.snapshot(), read);
    EXPECT_EQ(read_file(rig.file()), settings::device_config_file_text(read));
    EXPECT_EQ(rig.store.revision(), 1u) << "a clock read is not a save";
}

TEST(DeviceConfigStore, ACommitNeedsItsFile) {
    StoreRig rig;
    DeviceConfigV1 next = StoreRig::initial();
    next.audio.volume_pct = 12;

    rig.block_the_data_folder();
    EXPECT_FALSE(rig.store.commit(next));
    EXPECT_EQ(rig.store.snapshot(), StoreRig::initial());
    EXPECT_EQ(rig.store.revision(), 0u);

    // Removes the blocking file. Nothing is left at the path, so the commit has to create the data
    // folder as well as the file.
    std::filesystem::remove(rig.home.data_dir());
    auto revision = rig.store.commit(next);
    ASSERT_TRUE(revision) << revision.error().text();
    // The returned revision is the store's own count after the commit, which the caller can pass
    // to commit_if_unchanged.
    EXPECT_EQ(*revision, rig.store.revision());
    EXPECT_EQ(rig.store.snapshot(), next);
    EXPECT_EQ(read_file(rig.file()), settings::device_config_file_text(next));
}

TEST(DeviceConfigStore, AConditionalCommitStoresOnlyOverItsOwnRevision) {
    StoreRig rig;
    DeviceConfigV1 first = StoreRig::initial();
    first.audio.volume_pct = 20;
    auto revision = rig.store.commit(first);
    ASSERT_TRUE(revision);

    DeviceConfigV1 later = first;
    later.custom_voice_bytes = 900;
    // Another save in between, even one with the same time stamp, wins.
    rig.store.change([](DeviceConfigV1& c) { c.audio.volume_pct = 30; }, Stamp::keep);
    auto refused = rig.store.commit_if_unchanged(later, *revision, first.updated_at);
    // Two levels: the result itself succeeds because nothing went wrong, and the false inside it
    // says the configuration wasn't stored. An error would mean something else.
    ASSERT_TRUE(refused);
    EXPECT_FALSE(*refused);
    EXPECT_EQ(rig.store.snapshot().audio.volume_pct, 30);

    // Puts first back and gives a current revision, so the same call with later now matches on
    // both counts and is stored.
    auto again = rig.store.commit(first);
    ASSERT_TRUE(again);
    auto stored = rig.store.commit_if_unchanged(later, *again, first.updated_at);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(*stored);
    EXPECT_EQ(rig.store.snapshot(), later);
}

TEST(DeviceConfigStore, ACommitWithItsOwnFilesChangesNothingWhenTheyFail) {
    StoreRig rig;
    // The callback does its own writing and returns the configuration to store. Its error is
    // passed on unchanged, and neither the memory nor the revision moves.
    auto failed = rig.store.commit_with_files([](const DeviceConfigV1&) -> Result<DeviceConfigV1> {
        return make_error("disk full");
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "disk full");
    EXPECT_EQ(rig.store.snapshot(), StoreRig::initial());
    EXPECT_EQ(rig.store.revision(), 0u);

    // The callback is given the current configuration, so it can copy it and alter one member
    // without losing the others.
    auto done = rig.store.commit_with_files([](const DeviceConfigV1& current) -> Result<DeviceConfigV1> {
        DeviceConfigV1 next = current;
        next.persona.custom_name = "Role";
        return next;
    });
    ASSERT_TRUE(done);
    EXPECT_EQ(rig.store.snapshot().persona.custom_name, "Role");
    EXPECT_EQ(rig.store.revision(), 1u);
}

}  // namespace
}  // namespace vantrel::state
