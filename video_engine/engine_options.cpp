#include "engine_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

namespace videoengine {

bool parseEngineOptions(int argc, char** argv, EngineOptions& out)
{
    out.program = argc > 0 && argv[0] ? argv[0] : "corvane-video";
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--check") == 0) {
            out.check = true;
            continue;
        }
        if (arg[0] != '-' || arg[1] == '\0') {
            out.input = std::strcmp(arg, "-") == 0 ? "pipe:" : arg;
            continue;
        }
        const char* name = arg + 1;
        if (std::strcmp(name, "x") != 0 && std::strcmp(name, "y") != 0 && std::strcmp(name, "f") != 0) {
            std::fprintf(stderr, "%s: unrecognized option '%s'\n", out.program.c_str(), arg);
            return false;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s: missing argument for option '%s'\n", out.program.c_str(), arg);
            return false;
        }
        const char* value = argv[++i];
        if (name[0] == 'x') {
            out.width = std::atoi(value);
        } else if (name[0] == 'y') {
            out.height = std::atoi(value);
        } else {
            if (!av_find_input_format(value)) {
                std::fprintf(stderr, "Unknown input format: %s\n", value);
                return false;
            }
            out.forcedFormat = value;
        }
    }
    if (out.width <= 0)
        out.width = 320;
    if (out.height <= 0)
        out.height = 240;
    return true;
}

void reportOpenError(const char* format, const std::string& input)
{
    if (FILE* f = std::fopen("xx_dbg1.txt", "w")) {
        std::fprintf(f, format, input.c_str());
        std::fclose(f);
    }
    std::fprintf(stderr, format, input.c_str());
}

} // namespace videoengine
