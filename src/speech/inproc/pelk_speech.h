/* The in-process speech module: seven plain C functions. Every text argument
 * and result is NUL-terminated UTF-8 (invalid input sequences are read as
 * U+FFFD); a null argument means the value is not given. Every function but
 * the last returns a newly allocated JSON text that the caller releases
 * exactly once with pelk_speech_free_cstr; null only when that allocation
 * fails. Calls block (a transcription up to 30 s per attempt, a permission
 * request up to 60 s), so never make them on the main thread. */
#ifndef VANTREL_PELK_SPEECH_H
#define VANTREL_PELK_SPEECH_H

#ifdef __cplusplus
extern "C" {
#endif

#define PELK_SPEECH_EXPORT __attribute__((visibility("default")))

/* Permission status and on-device support, for the preferred system language
 * or the given locale. Never asks. */
PELK_SPEECH_EXPORT char* pelk_speech_status_json(void);
PELK_SPEECH_EXPORT char* pelk_speech_status_for_locale_json(const char* locale);

/* Asks for permission when it is not yet decided and the process may show
 * the prompt, then reports the status. */
PELK_SPEECH_EXPORT char* pelk_speech_request_auth_json(void);
PELK_SPEECH_EXPORT char* pelk_speech_request_auth_for_locale_json(const char* locale);

/* Recognises an audio file: on the device first, then the network
 * recogniser where one exists. */
PELK_SPEECH_EXPORT char* pelk_speech_transcribe_json(const char* audio_path, const char* locale);
/* Recognises an audio file on the device only. */
PELK_SPEECH_EXPORT char* pelk_speech_transcribe_local_json(const char* audio_path, const char* locale);

/* Releases a text returned above; null is accepted and ignored. */
PELK_SPEECH_EXPORT void pelk_speech_free_cstr(char* text);

#ifdef __cplusplus
}
#endif

#endif
