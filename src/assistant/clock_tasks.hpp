#pragma once
// The Parlo clock's task screens: the rows of the coding agents' recent
// tasks, their stable ids, and the answer to the clock when the user opens
// a task (its full texts, or one of its pictures shrunk to the screen and
// sent in pieces).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "transport/link/device_state.hpp"
#include "transport/ops/audio/local_talk_push.hpp"
#include "util/json.hpp"

namespace vantrel::assistant {

// The watch loop's session record is the task record.
using ClockTaskRecord = transport::AgentSession;

inline constexpr std::size_t kClockTaskTitleBytes = 64;
inline constexpr std::size_t kClockTaskResultBytes = 160;
inline constexpr std::size_t kClockTaskNextBytes = 72;
inline constexpr std::size_t kClockTaskDetailResultBytes = 900;
inline constexpr std::size_t kClockTaskDetailNextBytes = 120;
inline constexpr std::size_t kClockTaskMaxImages = 3;
inline constexpr std::uint32_t kClockTaskImageBox = 144;
inline constexpr std::size_t kClockTaskImageChunkBytes = 1120;
inline constexpr std::uintmax_t kMaxTaskImageFileBytes = 12u << 20;

// Control characters other than the line feed, DEL and the C1 controls
// become spaces; then trimmed and cut to at most `max_bytes` on a character
// boundary. Bytes that are not UTF-8 become U+FFFD first.
std::string clean_clock_text(std::string_view text, std::size_t max_bytes);

// SHA-256 of the task key and the observed time (8 bytes, big-endian):
// the first 8 bytes as 16 lower-case hex digits.
std::string clock_task_id(const ClockTaskRecord& record);

// The first `limit` records as rows {"id","images","next","result",
// "status","title","updated"}.
util::Json build_clock_task_list(std::span<const ClockTaskRecord> records, std::size_t limit);

// A task picture as the clock takes it: RGB565, high byte first.
struct TaskImage {
    std::vector<std::uint8_t> rgb565;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The picture at `image` shrunk to fit 144 x 144, or none: both paths must
// resolve, the image be a regular file of at most 12 MiB inside the
// workspace (by canonical path components; a workspace of "/" admits
// nothing), PNG or JPEG of at most 4096 x 4096. Blocking.
std::optional<TaskImage> load_task_image_blocking(const std::filesystem::path& workspace,
                                                  const std::filesystem::path& image);

// load_task_image_blocking on the blocking pool.
boost::asio::awaitable<std::optional<TaskImage>> spawn_task_image_load(runtime::Runtime& runtime,
                                                                       const std::filesystem::path& workspace,
                                                                       const std::filesystem::path& image);

// Answers one task request of the clock on `target` from a copy of the
// records. Reports nothing; clears state.task_image_busy at every stop.
boost::asio::awaitable<void> serve_clock_task_request(runtime::Runtime& runtime,
                                                      std::shared_ptr<state::AppState> state,
                                                      transport::LocalTalkTarget target,
                                                      std::vector<ClockTaskRecord> records);

}  // namespace vantrel::assistant
