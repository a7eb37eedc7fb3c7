#pragma once
// A recogniser table for tests: every answer is set by the test, including
// the refusals, unanswered prompts and slow recognitions Linux never gives.
// Its clock only moves when audio is fed, so deadlines are met or missed
// deterministically. Process-wide: install it with install_fake_speech_recognizer().
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/speech_recognizer.hpp"

namespace vantrel::platform {

// What a task on one route does.
struct FakeSpeechOutcome {
    bool no_recognizer = false;  // the route has none: no task, no error
    std::string start_error{};     // the task cannot start
    std::string feed_error{};      // the first feed fails
    std::string partial{};         // the hypothesis while audio is fed
    std::string final_text{};      // what the end of audio gives
    std::string final_error{};     // the end of audio fails
    std::int64_t ms_per_feed = 10;  // fake time each feed takes
};

struct FakeSpeechRecognizerConfig {
    int status = kSpeechAuthAuthorized;
    // The answer to a permission request; nothing leaves it pending until
    // fake_speech_answer_pending(). An answer also becomes the status.
    std::optional<int> request_answer = kSpeechAuthAuthorized;
    bool answer_from_other_thread = false;
    bool launched_app_bundle = false;

    std::vector<std::string> locales = {"en-US"};  // recognisers that exist
    bool available = true;
    bool on_device = true;
    FakeSpeechOutcome device{};  // routes on_device, and either when on_device
    FakeSpeechOutcome server{};  // route server, and either otherwise
};

struct FakeSpeechRecognizerLog {
    int requests = 0;
    std::vector<SpeechTaskRoute> tasks;  // every started task, in order
    int released = 0;
    std::uint64_t samples_fed = 0;
};

// Resets the fake to `config`, clears its log and installs it.
void install_fake_speech_recognizer(FakeSpeechRecognizerConfig config = {});
// Puts the Linux table back.
void uninstall_fake_speech_recognizer();
const SpeechRecognizerBackend& fake_speech_recognizer();
FakeSpeechRecognizerLog fake_speech_recognizer_log();
// Answers every pending permission request with `status`.
void fake_speech_answer_pending(int status);

}  // namespace vantrel::platform
