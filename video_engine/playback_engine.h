// The playback engine: an SDL window showing the pictures of one input at their own
// pace. A reading thread fills the packet queues, a decoding thread turns packets into
// the one-picture queue, a timer paces the display, and the event loop (the calling
// thread) owns the window and answers the keys.
#pragma once

namespace videoengine {

// Runs the engine on the arguments (see engine_options.h) until its window is closed,
// Escape or "q" is pressed, or its input fails. Returns the exit code: 0, or 1 after a
// bad option, an SDL failure, or an input that could not be opened or decoded.
// `thread` is not used (no caller hands one).
int VideoEngineMain(int argc, char** argv, void* thread);

} // namespace videoengine
