#include "rtp/rtp_stream_stats.h"

#include <cmath>

#include "rtp/rtp_header.h"

namespace AnalyzerProject {

namespace {

constexpr uint8_t kPtComfortNoise = 13;
constexpr uint8_t kPtComfortNoiseOld = 19;

bool IsComfortNoise(uint8_t pt) { return pt == kPtComfortNoise || pt == kPtComfortNoiseOld; }

} // namespace

double RtpRelativeMs(int64_t seconds, int64_t nanoseconds, int64_t refSeconds, int64_t refNanoseconds)
{
    constexpr int64_t kNsPerSecond = 1'000'000'000;
    int64_t s = seconds - refSeconds;
    int64_t ns = nanoseconds - refNanoseconds;
    if (seconds < refSeconds && ns > 0) {
        ns -= kNsPerSecond;
        ++s;
    } else if (seconds > refSeconds && ns < 0) {
        ns += kNsPerSecond;
        --s;
    }
    return static_cast<double>(s) * 1000 + static_cast<double>(ns) / 1000000;
}

void RtpStreamStats::Add(uint16_t seq, uint32_t timestamp, uint8_t pt, bool marker, double now)
{
    if (first_) {
        first_ = false;
        startSeq_ = stopSeq_ = seqNum_ = seq;
        firstTimestamp_ = timestamp;
        time_ = now;
        lastNominal_ = 0;
        pt_ = pt;
        ++totalNr_;
        return;
    }

    // A timestamp up to half the 32-bit range after the first one (wrapping around) is in
    // time sequence; the exact boundary counts only when the timestamp wrapped.
    const uint32_t sinceFirst = timestamp - firstTimestamp_;
    const bool inTimeSequence = timestamp >= firstTimestamp_ ? sinceFirst < 0x80000000u : sinceFirst <= 0x80000000u;
    bool wrongSeq = false;

    if (seq < startSeq_ && inTimeSequence && !under_) {
        ++seqCycles_;
        under_ = true;
    } else if (seq == 0 && stopSeq_ == 65535 && inTimeSequence && !under_) {
        ++seqCycles_;
        under_ = true;
    } else if (seq > startSeq_ && inTimeSequence && under_) {
        under_ = false;
    }

    const int expectedNext = seqNum_ + 1;
    if (inTimeSequence && expectedNext == seq) {
        seqNum_ = seq;
    } else if (inTimeSequence && seqNum_ == 65535 && seq == 0) {
        seqNum_ = seq;
    } else if (inTimeSequence && (expectedNext < seq || seqNum_ - seq > 0xFF00)) {
        seqNum_ = seq;
        wrongSeq = true;
    } else if (expectedNext > seq) {
        wrongSeq = true;
    }

    const bool cn = IsComfortNoise(pt);
    const bool followsCn = IsComfortNoise(pt_);
    pt_ = pt;
    const uint32_t clockRate = pt < 96 ? RtpClockRate(pt) : 0;

    double currentJitter = 0;
    if (inTimeSequence) {
        double nominal = static_cast<double>(static_cast<uint32_t>(timestamp - firstTimestamp_));
        if (clockRate != 0) {
            nominal = nominal / (clockRate / 1000); // integer kHz, as tshark divides
            const double expected = time_ + (nominal - lastNominal_);
            const double diff = std::fabs(now - expected);
            currentJitter = (15 * jitter_ + diff) / 16;
            delta_ = now - time_;
            jitter_ = currentJitter;
            lastNominal_ = nominal;
        } else {
            delta_ = now - time_;
        }
    }

    if (!marker && !cn && inTimeSequence && !followsCn) {
        if (delta_ > maxDelta_)
            maxDelta_ = delta_;
        if (minDelta_ == -1 || delta_ < minDelta_)
            minDelta_ = delta_;
        meanDelta_ = (meanDelta_ * (totalNr_ - 1) + delta_) / totalNr_;
        if (clockRate != 0) {
            if (jitter_ > maxJitter_)
                maxJitter_ = jitter_;
            meanJitter_ = (meanJitter_ * (totalNr_ - 1) + currentJitter) / totalNr_;
            if (minJitter_ == -1 || jitter_ < minJitter_)
                minJitter_ = jitter_;
        }
    }

    if (inTimeSequence)
        time_ = now;
    stopSeq_ = seq;
    ++totalNr_;
    if (wrongSeq || !inTimeSequence)
        problem_ = true;
}

RtpStreamFigures RtpStreamStats::Figures() const
{
    RtpStreamFigures f;
    if (totalNr_ == 0)
        return f;
    const int64_t expected = static_cast<int64_t>(stopSeq_) + static_cast<int64_t>(seqCycles_) * 0x10000 - startSeq_ + 1;
    f.lost = static_cast<int32_t>(static_cast<uint32_t>(expected) - totalNr_);
    f.minDelta = minDelta_;
    f.meanDelta = meanDelta_;
    f.maxDelta = maxDelta_;
    f.minJitter = minJitter_;
    f.meanJitter = meanJitter_;
    f.maxJitter = maxJitter_;
    f.problem = problem_;
    return f;
}

} // namespace AnalyzerProject
