// Opening the engine's input with its messages, and the headless check mode.
#pragma once

#include <cstdio>
#include <memory>

#include "engine_options.h"
#include "input_source.h"
#include "picture_decoder.h"

namespace videoengine {

// Opens the input named by the options and its decoder. Failures are reported as the
// engine reports them (open errors also into "xx_dbg1.txt") and give null.
std::unique_ptr<InputSource> openEngineInput(const EngineOptions& options, PictureDecoder& decoder);

// Presentation time of a packet or picture pts in seconds (0 when it has none).
double ptsSeconds(int64_t pts, AVRational timeBase);

// `corvane-video --check FILE`: one line per decoded picture on `out`,
// "<index> <ms> <W>x<H> <md5>", then "pictures: <N>". Returns the exit code: 0, or 1
// when the input cannot be opened or not one picture can be decoded.
int runCheck(const EngineOptions& options, FILE* out);

} // namespace videoengine
