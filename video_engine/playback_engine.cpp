#include "playback_engine.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <SDL.h>

extern "C" {
#include <libavutil/time.h>
}

#include "check_mode.h"
#include "engine_options.h"
#include "input_source.h"
#include "picture_decoder.h"

namespace videoengine {

namespace {

constexpr int64_t kMaxVideoQueueBytes = 1310720;
constexpr int64_t kMaxAudioQueueBytes = 81920;
constexpr double kStartFrameDelay = 0.04;
// Pictures further apart than this (or not after the last) are taken as a jump of the
// RTP clock, not as a pause in the stream: they follow at the last picture's pace.
constexpr double kMaxPictureGap = 10.0;
constexpr double kSeekShort = 10.0;
constexpr double kSeekLong = 60.0;
constexpr int kProbePictures = 250;
const char* const kWindowTitle = "Corvane Video";

Uint32 allocEvent = 0, refreshEvent = 0, quitEvent = 0;

double wallSeconds() { return av_gettime_relative() / 1000000.0; }

// A first-in first-out list of compressed packets with their total size; a "flush"
// entry tells the decoder to forget its state (after a seek).
class MediaPacketQueue {
public:
    void init()
    {
        mutex_ = SDL_CreateMutex();
        cond_ = SDL_CreateCond();
    }

    int put(const AVPacket* packet, bool flushMarker = false)
    {
        AVPacket* copy = nullptr;
        if (!flushMarker) {
            copy = av_packet_clone(packet);
            if (!copy)
                return -1;
        }
        SDL_LockMutex(mutex_);
        entries_.push_back({copy, flushMarker});
        ++count_;
        size_ += copy ? copy->size : 0;
        SDL_CondSignal(cond_);
        SDL_UnlockMutex(mutex_);
        return 0;
    }

    // -1 once aborted, 0 when empty and not blocking, 1 with a packet (or a flush marker).
    int get(AVPacket* out, bool block, bool& flushMarker)
    {
        SDL_LockMutex(mutex_);
        int result = 0;
        for (;;) {
            if (abort_) {
                result = -1;
                break;
            }
            if (!entries_.empty()) {
                Entry e = entries_.front();
                entries_.pop_front();
                --count_;
                flushMarker = e.flush;
                if (e.packet) {
                    size_ -= e.packet->size;
                    av_packet_move_ref(out, e.packet);
                    av_packet_free(&e.packet);
                }
                result = 1;
                break;
            }
            if (!block)
                break;
            SDL_CondWait(cond_, mutex_);
        }
        SDL_UnlockMutex(mutex_);
        return result;
    }

    void flush()
    {
        SDL_LockMutex(mutex_);
        for (Entry& e : entries_)
            av_packet_free(&e.packet);
        entries_.clear();
        count_ = 0;
        size_ = 0;
        SDL_UnlockMutex(mutex_);
    }

    void abort()
    {
        SDL_LockMutex(mutex_);
        abort_ = true;
        SDL_CondSignal(cond_);
        SDL_UnlockMutex(mutex_);
    }

    void end()
    {
        if (!mutex_)
            return;
        flush();
        SDL_DestroyMutex(mutex_);
        SDL_DestroyCond(cond_);
        mutex_ = nullptr;
        cond_ = nullptr;
    }

    int64_t size()
    {
        SDL_LockMutex(mutex_);
        const int64_t s = size_;
        SDL_UnlockMutex(mutex_);
        return s;
    }

private:
    struct Entry {
        AVPacket* packet;
        bool flush;
    };
    std::deque<Entry> entries_;
    int count_ = 0;
    int64_t size_ = 0;
    bool abort_ = false;
    SDL_mutex* mutex_ = nullptr;
    SDL_cond* cond_ = nullptr;
};

// The one slot between the decoder and the display: the picture's planes in memory (Y,
// U, V, packed) and the YV12 texture they are shown through, made by the event loop.
struct PictureSlot {
    SDL_Texture* texture = nullptr;
    std::vector<uint8_t> yuv;
    int width = 0, height = 0;
    int textureWidth = 0, textureHeight = 0;
    bool allocated = false;
    double pts = 0;
    double aspect = 0;   // sample aspect ratio x width / height; 0 when not known
    uint32_t serial = 0; // seek generation of the picture
};

struct PlaybackState {
    std::string filename;
    std::string forcedFormat;
    std::unique_ptr<InputSource> input;
    PictureDecoder decoder;
    int videoStream = -1;
    int audioStream = -1;
    std::atomic<bool> abortRequest{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> step{false};
    std::atomic<bool> stepShow{false};
    std::atomic<bool> seekRequest{false};
    std::atomic<int64_t> seekPos{0}; // microseconds from the first picture
    std::atomic<uint32_t> seekSerial{0};
    std::atomic<bool> inputAtEnd{false};
    int width = 0, height = 0, xleft = 0, ytop = 0;
    MediaPacketQueue videoq, audioq;

    PictureSlot pictq[1];
    int pictqSize = 0, pictqRindex = 0, pictqWindex = 0;
    SDL_mutex* pictqMutex = nullptr;
    SDL_cond* pictqCond = nullptr;

    double frameTimer = 0;          // wall time (s) at which the last shown picture was due
    double frameLastDelay = kStartFrameDelay;
    double frameLastPts = 0;
    double videoClock = 0;          // pts of the picture decoded last, plus its period
    std::atomic<double> videoCurrentPts{0}; // pts of the picture on screen
    double videoCurrentPtsTime = 0;
    double pausedAt = 0;
    uint32_t shownSerial = UINT32_MAX;
    bool havePicture = false;       // the texture holds a picture to redraw
    double duration = -1;

    SDL_Thread* readTid = nullptr;
    SDL_Thread* videoTid = nullptr;
};

// The one open input and the one window of the process.
PlaybackState* currentState = nullptr;
SDL_Window* window = nullptr;
SDL_Renderer* renderer = nullptr;

void pushEvent(Uint32 type, void* data = nullptr)
{
    SDL_Event event;
    SDL_zero(event);
    event.type = type;
    event.user.data1 = data;
    SDL_PushEvent(&event);
}

Uint32 refreshTimerCallback(Uint32, void* opaque)
{
    pushEvent(refreshEvent, opaque);
    return 0; // one shot
}

void scheduleRefresh(PlaybackState* is, int delayMs)
{
    SDL_AddTimer(delayMs < 1 ? 1 : delayMs, refreshTimerCallback, is);
}

// The rectangle of the picture in the window: the whole height, or the whole width when
// that is too wide, at the picture's aspect, centred. Widths and heights have their bit of
// value 2 cleared.
SDL_Rect pictureRect(const PictureSlot& slot, int windowWidth, int windowHeight)
{
    float aspect = slot.aspect > 0 ? float(slot.aspect) : 0.0f;
    if (aspect <= 0.0f)
        aspect = float(slot.width) / float(slot.height);
    int height = windowHeight;
    int width = int(std::floor(height * aspect + 0.5f)) & ~2;
    if (width > windowWidth) {
        width = windowWidth;
        height = int(std::floor(width / aspect + 0.5f)) & ~2;
    }
    SDL_Rect r;
    r.x = (windowWidth - width) / 2;
    r.y = (windowHeight - height) / 2;
    r.w = width;
    r.h = height;
    return r;
}

void drawPicture(PlaybackState* is)
{
    PictureSlot& slot = is->pictq[0];
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    if (is->havePicture && slot.texture) {
        const SDL_Rect r = pictureRect(slot, is->width, is->height);
        is->xleft = r.x;
        is->ytop = r.y;
        SDL_RenderCopy(renderer, slot.texture, nullptr, &r);
    }
    SDL_RenderPresent(renderer);
}

// Shows the waiting picture: its planes go into the texture, the texture into the window.
void displayPicture(PlaybackState* is)
{
    PictureSlot& slot = is->pictq[is->pictqRindex];
    if (slot.texture && !slot.yuv.empty()) {
        const int w = slot.width, h = slot.height;
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        const uint8_t* y = slot.yuv.data();
        const uint8_t* u = y + size_t(w) * h;
        const uint8_t* v = u + size_t(cw) * ch;
        SDL_UpdateYUVTexture(slot.texture, nullptr, y, w, u, cw, v, cw);
        is->havePicture = true;
    }
    drawPicture(is);
}

// The refresh step: shows the waiting picture when it is due, each picture at its own
// presentation time (the RTP timestamp for captures) relative to the first one shown.
void videoRefresh(PlaybackState* is)
{
    if (is->videoStream < 0) {
        scheduleRefresh(is, 100);
        return;
    }
    SDL_LockMutex(is->pictqMutex);
    const int waiting = is->pictqSize;
    SDL_UnlockMutex(is->pictqMutex);
    if (waiting == 0) {
        scheduleRefresh(is, is->inputAtEnd ? 40 : 1);
        return;
    }
    const bool stepping = is->stepShow.load();
    if (is->paused && !stepping) {
        scheduleRefresh(is, 10);
        return;
    }
    PictureSlot& slot = is->pictq[is->pictqRindex];
    const double now = wallSeconds();
    if (slot.serial != is->shownSerial || stepping) {
        // The first picture, the first after a seek, or a single step: shown at once, and
        // the ones after it keep their distance to it.
        is->frameTimer = now;
        is->shownSerial = slot.serial;
        is->stepShow = false;
    } else {
        double delay = slot.pts - is->frameLastPts;
        if (delay <= 0 || delay >= kMaxPictureGap)
            delay = is->frameLastDelay;
        const double due = is->frameTimer + delay;
        if (due - now > 0.001) {
            scheduleRefresh(is, int((due - now) * 1000 + 0.5));
            return;
        }
        is->frameLastDelay = delay;
        // Far behind (a slow machine, a stopped window): start over from now rather than
        // racing through the late pictures.
        is->frameTimer = now - due > 0.5 ? now : due;
    }
    is->frameLastPts = slot.pts;
    is->videoCurrentPts = slot.pts;
    is->videoCurrentPtsTime = now;
    displayPicture(is);

    SDL_LockMutex(is->pictqMutex);
    is->pictqRindex = (is->pictqRindex + 1) % 1;
    --is->pictqSize;
    SDL_CondSignal(is->pictqCond);
    SDL_UnlockMutex(is->pictqMutex);
    scheduleRefresh(is, 1);
}

// On the event loop: (re)creates the slot's texture at the decoder's picture size.
void allocPicture(PlaybackState* is)
{
    PictureSlot& slot = is->pictq[is->pictqWindex];
    if (slot.texture)
        SDL_DestroyTexture(slot.texture);
    slot.texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_YV12, SDL_TEXTUREACCESS_STREAMING, slot.width,
                                     slot.height);
    slot.textureWidth = slot.width;
    slot.textureHeight = slot.height;
    SDL_LockMutex(is->pictqMutex);
    slot.allocated = true;
    SDL_CondSignal(is->pictqCond);
    SDL_UnlockMutex(is->pictqMutex);
}

// On the decoding thread: waits for the free slot, has its texture made when the size
// changed, and copies the picture into it.
int queuePicture(PlaybackState* is, const AVFrame& frame, double pts, uint32_t serial)
{
    SDL_LockMutex(is->pictqMutex);
    while (is->pictqSize >= 1 && !is->abortRequest)
        SDL_CondWait(is->pictqCond, is->pictqMutex);
    SDL_UnlockMutex(is->pictqMutex);
    if (is->abortRequest)
        return -1;

    PictureSlot& slot = is->pictq[is->pictqWindex];
    if (!slot.texture || slot.textureWidth != frame.width || slot.textureHeight != frame.height) {
        SDL_LockMutex(is->pictqMutex);
        slot.allocated = false;
        slot.width = frame.width;
        slot.height = frame.height;
        SDL_UnlockMutex(is->pictqMutex);
        pushEvent(allocEvent, is);
        SDL_LockMutex(is->pictqMutex);
        while (!slot.allocated && !is->abortRequest)
            SDL_CondWait(is->pictqCond, is->pictqMutex);
        SDL_UnlockMutex(is->pictqMutex);
        if (is->abortRequest)
            return -1;
    }
    std::vector<uint8_t> yuv = packedYuv420(frame);
    SDL_LockMutex(is->pictqMutex);
    slot.yuv = std::move(yuv);
    slot.width = frame.width;
    slot.height = frame.height;
    slot.pts = pts;
    slot.serial = serial;
    const AVRational sar = frame.sample_aspect_ratio;
    slot.aspect = sar.num > 0 && sar.den > 0 ? av_q2d(sar) * frame.width / frame.height : 0;
    is->pictqWindex = (is->pictqWindex + 1) % 1;
    ++is->pictqSize;
    SDL_UnlockMutex(is->pictqMutex);
    return 0;
}

int videoThread(void* arg)
{
    auto* is = static_cast<PlaybackState*>(arg);
    AVPacket* packet = av_packet_alloc();
    const AVRational tb = is->input->timeBase();
    uint32_t serial = 0;
    for (;;) {
        while (is->paused && !is->abortRequest)
            SDL_Delay(10);
        bool flushMarker = false;
        if (is->videoq.get(packet, true, flushMarker) < 0)
            break;
        if (flushMarker) {
            is->decoder.flush();
            serial = is->seekSerial;
            continue;
        }
        const double packetPts = packet->pts != AV_NOPTS_VALUE ? ptsSeconds(packet->pts, tb) : 0;
        bool stop = false;
        is->decoder.decode(packet, [&](const AVFrame& frame, int64_t framePts) {
            double pts = framePts != AV_NOPTS_VALUE ? ptsSeconds(framePts, tb) : packetPts;
            if (pts != 0)
                is->videoClock = pts;
            else
                pts = is->videoClock;
            is->videoClock += is->frameLastDelay * (1 + 0.5 * frame.repeat_pict);
            if (!stop && queuePicture(is, frame, pts, serial) < 0)
                stop = true;
        });
        av_packet_unref(packet);
        if (stop)
            break;
        if (is->step) {
            is->step = false;
            is->paused = true;
        }
    }
    av_packet_free(&packet);
    return 0;
}

// Decodes pictures from the start until one comes out; false when none does.
bool probeDecodable(PlaybackState* is)
{
    PictureDecoder probe;
    if (!probe.open(is->input->codecId(), is->input->codecParameters()))
        return false;
    AVPacket* packet = av_packet_alloc();
    bool got = false;
    for (int i = 0; i < kProbePictures && !got && is->input->read(packet) == 0; ++i) {
        probe.decode(packet, [&](const AVFrame&, int64_t) { got = true; });
        av_packet_unref(packet);
    }
    if (!got)
        probe.decode(nullptr, [&](const AVFrame&, int64_t) { got = true; });
    av_packet_free(&packet);
    return got && is->input->seek(0) == 0;
}

void streamComponentClose(PlaybackState* is)
{
    if (is->videoStream < 0)
        return;
    is->videoq.abort();
    SDL_LockMutex(is->pictqMutex);
    SDL_CondSignal(is->pictqCond);
    SDL_UnlockMutex(is->pictqMutex);
    SDL_WaitThread(is->videoTid, nullptr);
    is->videoTid = nullptr;
    is->videoq.end();
    is->videoStream = -1;
}

int readThread(void* arg)
{
    auto* is = static_cast<PlaybackState*>(arg);
    EngineOptions options;
    options.input = is->filename;
    options.forcedFormat = is->forcedFormat;
    bool failed = false;
    is->input = openEngineInput(options, is->decoder);
    if (!is->input) {
        failed = true;
    } else if (!is->input->codecParameters() && !probeDecodable(is)) {
        std::fprintf(stderr, "%s: could not find codec parameters\n", is->filename.c_str());
        failed = true;
    }
    if (!failed) {
        is->duration = is->input->duration();
        // The video stream; a capture's RTP stream carries no audio.
        is->frameLastDelay = kStartFrameDelay;
        is->frameTimer = wallSeconds();
        is->videoCurrentPtsTime = wallSeconds();
        is->videoq.init();
        is->videoStream = 0;
        is->videoTid = SDL_CreateThread(videoThread, "video decoder", is);
        if (!is->videoTid) {
            std::fprintf(stderr, "%s: could not open codecs\n", is->filename.c_str());
            is->videoq.end();
            is->videoStream = -1;
            failed = true;
        }
    }
    if (!failed) {
        AVPacket* packet = av_packet_alloc();
        while (!is->abortRequest) {
            if (is->seekRequest) {
                const double target = is->seekPos / 1000000.0;
                if (is->input->seek(target) < 0) {
                    std::fprintf(stderr, "%s: error while seeking\n", is->filename.c_str());
                } else {
                    is->videoq.flush();
                    ++is->seekSerial;
                    is->videoq.put(nullptr, true);
                    is->inputAtEnd = false;
                }
                is->seekRequest = false;
            }
            if (is->audioq.size() > kMaxAudioQueueBytes || is->videoq.size() > kMaxVideoQueueBytes ||
                is->inputAtEnd) {
                SDL_Delay(10);
                continue;
            }
            const int r = is->input->read(packet);
            if (r == AVERROR_EOF) {
                is->inputAtEnd = true;
                continue;
            }
            if (r < 0)
                break;
            is->videoq.put(packet);
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        while (!is->abortRequest)
            SDL_Delay(100);
    }
    streamComponentClose(is);
    if (failed)
        pushEvent(quitEvent, is);
    return 0;
}

PlaybackState* streamOpen(const EngineOptions& options)
{
    auto* is = new PlaybackState;
    is->filename = options.input.substr(0, 1024);
    is->forcedFormat = options.forcedFormat;
    SDL_GetWindowSize(window, &is->width, &is->height);
    is->pictqMutex = SDL_CreateMutex();
    is->pictqCond = SDL_CreateCond();
    is->audioq.init();
    scheduleRefresh(is, 40);
    is->readTid = SDL_CreateThread(readThread, "reader", is);
    if (!is->readTid) {
        SDL_DestroyMutex(is->pictqMutex);
        SDL_DestroyCond(is->pictqCond);
        is->audioq.end();
        delete is;
        return nullptr;
    }
    return is;
}

void streamClose(PlaybackState* is)
{
    is->abortRequest = true;
    SDL_WaitThread(is->readTid, nullptr);
    for (PictureSlot& slot : is->pictq)
        if (slot.texture)
            SDL_DestroyTexture(slot.texture);
    SDL_DestroyMutex(is->pictqMutex);
    SDL_DestroyCond(is->pictqCond);
    is->audioq.end();
    delete is;
}

void togglePause(PlaybackState* is)
{
    if (is->paused) {
        // Pictures after the pause keep their distances from the one shown last.
        is->frameTimer += wallSeconds() - is->pausedAt;
        is->paused = false;
    } else {
        is->pausedAt = wallSeconds();
        is->paused = true;
    }
    is->step = false;
}

void stepToNextFrame(PlaybackState* is)
{
    if (is->paused)
        is->paused = false;
    is->step = true;
    is->stepShow = true;
}

void requestSeek(PlaybackState* is, double seconds)
{
    if (is->seekRequest)
        return;
    if (seconds < 0)
        seconds = 0;
    if (is->duration > 0 && seconds > is->duration)
        seconds = is->duration;
    is->seekPos = int64_t(seconds * 1000000.0);
    is->seekRequest = true;
}

void printTime(int seconds, int& h, int& m, int& s)
{
    h = seconds / 3600;
    m = (seconds % 3600) / 60;
    s = seconds % 60;
}

int eventLoop()
{
    SDL_Event event;
    for (;;) {
        if (!SDL_WaitEvent(&event))
            continue;
        PlaybackState* is = currentState;
        switch (event.type) {
        case SDL_KEYDOWN:
            switch (event.key.keysym.sym) {
            case SDLK_ESCAPE:
            case SDLK_q:
                return 0;
            case SDLK_f:
                SDL_SetWindowFullscreen(window, (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP)
                                                    ? 0
                                                    : SDL_WINDOW_FULLSCREEN_DESKTOP);
                break;
            case SDLK_p:
            case SDLK_SPACE:
                if (is)
                    togglePause(is);
                break;
            case SDLK_s:
                if (is)
                    stepToNextFrame(is);
                break;
            case SDLK_a:
            case SDLK_v:
            case SDLK_w:
                break; // one video stream and no audio: nothing to switch to
            case SDLK_LEFT:
            case SDLK_RIGHT:
            case SDLK_UP:
            case SDLK_DOWN:
                if (is && is->videoStream >= 0) {
                    const SDL_Keycode k = event.key.keysym.sym;
                    const double incr = k == SDLK_LEFT ? -kSeekShort : k == SDLK_RIGHT ? kSeekShort
                                        : k == SDLK_UP ? kSeekLong : -kSeekLong;
                    requestSeek(is, is->videoCurrentPts + incr);
                }
                break;
            default:
                break;
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (is && is->videoStream >= 0 && is->duration > 0 && is->width > 0) {
                const double frac = double(event.button.x) / is->width;
                const int total = int(is->duration);
                int hh, mm, ss, th, tm, ts;
                printTime(total, th, tm, ts);
                printTime(int(frac * total), hh, mm, ss);
                std::fprintf(stderr,
                             "Seek to %2.0f%% (%2d:%02d:%02d) of total duration (%2d:%02d:%02d)       \n",
                             frac * 100, hh, mm, ss, th, tm, ts);
                requestSeek(is, frac * is->duration);
            }
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || event.window.event == SDL_WINDOWEVENT_RESIZED) {
                if (is) {
                    SDL_GetWindowSize(window, &is->width, &is->height);
                    drawPicture(is);
                }
            } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED) {
                if (is)
                    drawPicture(is);
            } else if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                return 0;
            }
            break;
        case SDL_QUIT:
            return 0;
        default:
            if (event.type == quitEvent)
                return 1; // the input could not be played
            if (event.type == allocEvent && is)
                allocPicture(is);
            else if (event.type == refreshEvent && is)
                videoRefresh(is);
            break;
        }
    }
}

} // namespace

int VideoEngineMain(int argc, char** argv, void* /*thread*/)
{
    EngineOptions options;
    if (!parseEngineOptions(argc, argv, options))
        return 1;
    if (options.check) {
        const int code = runCheck(options, stdout);
        std::fflush(stdout);
        std::fflush(stderr);
        return code;
    }
    // No audio device: the inputs the engine is given carry no audio stream.
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0) {
        std::fprintf(stderr, "Could not initialize SDL - %s\n", SDL_GetError());
        return 1;
    }
    window = SDL_CreateWindow(kWindowTitle, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, options.width,
                              options.height, SDL_WINDOW_RESIZABLE);
    if (window)
        renderer = SDL_CreateRenderer(window, -1, 0);
    if (window && !renderer)
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (!window || !renderer) {
        std::fprintf(stderr, "SDL: could not set video mode - exiting\n");
        SDL_Quit();
        return 1;
    }
    SDL_EventState(SDL_MOUSEMOTION, SDL_IGNORE);
    SDL_EventState(SDL_SYSWMEVENT, SDL_IGNORE);
    const Uint32 first = SDL_RegisterEvents(3);
    allocEvent = first;
    refreshEvent = first + 1;
    quitEvent = first + 2;
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_RenderPresent(renderer);

    currentState = streamOpen(options);
    const int code = eventLoop();
    if (currentState)
        streamClose(currentState);
    currentState = nullptr;
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    renderer = nullptr;
    window = nullptr;
    SDL_Quit();
    std::fflush(stderr);
    return code;
}

} // namespace videoengine
