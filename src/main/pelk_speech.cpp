// pelk-speech: the speech helper program (status, transcribe, synthesize,
// voices), one JSON line per run.
#include "speech_helper/cli.hpp"

int main(int argc, char** argv) { return vantrel::speech_helper::pelk_speech_main(argc, argv); }
