#pragma once
// A remote agent's audio clips played on this computer, one after another, on
// a thread of their own. Each clip is written to its own file in the user's
// private temporary folder and every file is removed again: after it played,
// when its player could not start, or when a stop skipped it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cloud_client/remote_agent.hpp"

namespace vantrel::cloud_client {

struct AgentPlaybackJob {
    std::vector<std::filesystem::path> paths;  // in playing order
    std::string volume;                         // the player's factor, "0.800"
    std::uint64_t generation = 0;               // playback generation when queued
};

// Plays the job's files while the playback generation is unchanged and
// removes every one of them. Blocks until done.
void play_agent_job(const AgentPlaybackJob& job);

// Writes the clips ("pelk_ra_<ns>_<position>.<type>"; a clip that cannot be
// written is skipped) and starts the playing thread. Gives how many files
// were written; 0 (and no file left) when the thread could not start.
std::size_t queue_agent_audio(const std::vector<AgentAudioClip>& clips, const std::string& volume,
                              std::uint64_t generation);

}  // namespace vantrel::cloud_client
