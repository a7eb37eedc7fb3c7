/*
 * Writes audio clips to temporary files and plays them in order on a detached thread.
 * queue_agent_audio writes all the files first, then hands their paths to play_agent_job, which
 * from then on is responsible for removing them. The generation number, compared before each file,
 * lets a stop end the rest of the job.
 */
#include "cloud_client/agent_playback.hpp"

#include <chrono>
#include <system_error>
#include <thread>

#include "platform/local_playback.hpp"
#include "util/fs.hpp"

namespace vantrel::cloud_client {
namespace {

void remove_quietly(const std::filesystem::path& p) {
    // The error_code form does not throw on a file system error, so one stubborn file does not
    // stop the loop.
    std::error_code ec;
    std::filesystem::remove(p, ec);
}

std::uint64_t unix_nanos_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

}  // namespace

void play_agent_job(const AgentPlaybackJob& job) {
    for (const auto& path : job.paths) {
        // A stopped job plays nothing more; the files are removed all the same.
        if (platform::playback_generation() == job.generation)
            platform::play_file_afplay({path}, job.volume, job.generation);
        remove_quietly(path);
    }
}

std::size_t queue_agent_audio(const std::vector<AgentAudioClip>& clips, const std::string& volume,
                              std::uint64_t generation) {
    auto dir = util::private_temp_dir();
    if (!dir) return 0;
    AgentPlaybackJob job{{}, volume, generation};
    const std::string stamp = std::to_string(unix_nanos_now());
    for (std::size_t i = 0; i < clips.size(); ++i) {
        // The type word is one of five fixed words, never a path piece.
        const auto path = *dir / ("pelk_ra_" + stamp + "_" + std::to_string(i) + "." + clips[i].type);
        const std::string_view bytes(reinterpret_cast<const char*>(clips[i].bytes.data()), clips[i].bytes.size());
        // A failed write leaves a gap in the numbering, but the order of the others holds.
        if (util::write_new_file(path, bytes)) job.paths.push_back(path);
    }
    if (job.paths.empty()) return 0;
    const std::size_t written = job.paths.size();
    try {
        // The job is captured by copy because the local one ends with this call.
        std::thread([job]() { play_agent_job(job); }).detach();
    } catch (const std::system_error&) {
        // No thread took over the files, so they are removed here.
        for (const auto& p : job.paths) remove_quietly(p);
        return 0;
    }
    return written;
}

}  // namespace vantrel::cloud_client
