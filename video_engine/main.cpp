// corvane-video: the video engine program of the RTP Spy page.
#include "playback_engine.h"

int main(int argc, char** argv) { return videoengine::VideoEngineMain(argc, argv, nullptr); }
