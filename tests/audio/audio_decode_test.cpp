// Decoding the RTP Spy page's audio streams and saving them as WAV files: the generator's
// real coded signal in each codec, late packets, packets of other payload types, the
// samples against FFmpeg's own decode, file names and failed saves; the player factory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "rtp/audio/audio_decoder.h"
#include "audio_fixtures.h"
#include "rtp/players/rtp_player_factory.h"
#include "rtp/rtp_player.h"
#include "rtp/audio/rtpplayer_pcma_pcmu_gsm_g729.h"
#include "rtp/audio/wav_writer.h"

using namespace AnalyzerProject;
using namespace audiotest;
namespace fs = std::filesystem;

namespace {

const uint8_t kAudioTypes[] = {0, 3, 8, 18};

class TempFolder {
public:
    TempFolder()
    {
        char pattern[] = "/tmp/corvane-audio-XXXXXX";
        path_ = mkdtemp(pattern) ? pattern : "";
    }
    ~TempFolder()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& str() const { return path_; }

private:
    std::string path_;
};

size_t StreamSamples(const RTP_SSRC_Instance& s)
{
    size_t n = 0;
    RtpPacketList::Cursor cursor(s.packets);
    while (const RTP_Packet* p = cursor.Next(s.packets.Size()))
        n += RtpAudioDecoder::PayloadSamples(static_cast<uint8_t>(s.payloadType), static_cast<size_t>(p->payloadLength));
    return n;
}

} // namespace

TEST(AudioPlayerFactory, GivesTheAudioPlayerForTheFourAudioTypes)
{
    for (const uint8_t type : kAudioTypes) {
        const std::unique_ptr<CRTPPlayer> player = CreateRtpPlayer(type);
        ASSERT_NE(player, nullptr) << int(type);
        EXPECT_EQ(player->PayloadType(), type);
        EXPECT_NE(dynamic_cast<CRTPPlayer_PCMA_PCMU_GSM_G729*>(player.get()), nullptr);
        EXPECT_EQ(player->State(), PLAYER_READY);
    }
    for (const int32_t type : {1, 2, 4, 9, 13, 96, 101, 127})
        EXPECT_EQ(CreateRtpPlayer(type), nullptr) << type;
}

TEST(AudioDecoder, PayloadDurations)
{
    EXPECT_EQ(RtpAudioDecoder::PayloadSamples(0, 160), 160u);
    EXPECT_EQ(RtpAudioDecoder::PayloadSamples(8, 240), 240u);
    EXPECT_EQ(RtpAudioDecoder::PayloadSamples(3, 33), 160u);
    EXPECT_EQ(RtpAudioDecoder::PayloadSamples(3, 66), 320u);
    EXPECT_EQ(RtpAudioDecoder::PayloadSamples(3, 34), 320u); // a started frame counts whole
    EXPECT_EQ(RtpAudioDecoder::PayloadSamples(18, 20), 160u);
    EXPECT_EQ(RtpAudioDecoder::PayloadSamples(18, 22), 240u); // two frames and a comfort noise frame
    EXPECT_EQ(RtpAudioDecoder::PayloadSamples(18, 0), 0u);
    EXPECT_EQ(RtpAudioDecoder::PayloadSamples(96, 160), 0u);
    EXPECT_FALSE(RtpAudioDecoder(96).Ready());
    for (const uint8_t type : kAudioTypes)
        EXPECT_TRUE(RtpAudioDecoder(type).Ready()) << int(type);
}

TEST(AudioDecoder, ToneStreamsSoundAtOneKilohertzForTheirWholeLength)
{
    for (const uint8_t type : kAudioTypes) {
        SCOPED_TRACE(int(type));
        const RTP_SSRC_Instance* s = FindStream(type, true);
        ASSERT_NE(s, nullptr);
        const std::vector<int16_t> pcm = DecodeStream(type, s->packets, s->packets.Size());
        ASSERT_EQ(pcm.size(), s->packets.Size() * 160u);
        EXPECT_EQ(pcm.size(), StreamSamples(*s));
        const double hz = DominantHz(pcm.data(), pcm.size());
        EXPECT_NEAR(hz, 1000, 20) << hz;
        // A tone of amplitude 8000 has an RMS of about 5657; the codecs keep most of it (GSM
        // about two thirds).
        EXPECT_GT(Rms(pcm.data(), pcm.size()), 3000);
        // Every half second of it is the tone.
        for (size_t at = 0; at + 4000 <= pcm.size(); at += 4000)
            EXPECT_NEAR(DominantHz(pcm.data() + at, 4000), 1000, 20) << "at sample " << at;
    }
}

TEST(AudioDecoder, TwoToneStreamsTakeTurnsEveryQuarterSecond)
{
    for (const uint8_t type : kAudioTypes) {
        SCOPED_TRACE(int(type));
        const RTP_SSRC_Instance* s = FindStream(type, false);
        ASSERT_NE(s, nullptr);
        const std::vector<int16_t> pcm = DecodeStream(type, s->packets, s->packets.Size());
        ASSERT_EQ(pcm.size(), s->packets.Size() * 160u);
        for (size_t turn = 0; (turn + 1) * 2000 <= pcm.size(); ++turn) {
            const double want = turn % 2 ? 1400 : 600;
            EXPECT_NEAR(DominantHz(pcm.data() + turn * 2000 + 400, 1200), want, want * 0.02) << "turn " << turn;
        }
    }
}

TEST(AudioDecoder, LatePacketIsSilenceOfItsPayloadsDuration)
{
    for (const uint8_t type : kAudioTypes) {
        SCOPED_TRACE(int(type));
        const RTP_SSRC_Instance* s = FindStream(type, true);
        ASSERT_NE(s, nullptr);
        const StreamCopy late(*s, 60, 25);
        const std::vector<int16_t> pcm = DecodeStream(type, late.list, 60);
        ASSERT_EQ(pcm.size(), 60u * 160);
        for (size_t i = 25 * 160; i < 26 * 160; ++i)
            ASSERT_EQ(pcm[i], 0) << i;
        EXPECT_GT(Rms(pcm.data() + 24 * 160, 160), 2000);
        EXPECT_GT(Rms(pcm.data() + 27 * 160, 160), 2000); // the codec recovers a packet later
        // Nothing else is silent that long (a sample next to it may happen to be 0).
        const auto [at, length] = LongestZeroRun(pcm, 0, pcm.size());
        EXPECT_GE(length, 160u);
        EXPECT_LE(length, 164u);
        EXPECT_NEAR(static_cast<double>(at), 25 * 160.0, 4);
    }
}

TEST(AudioDecoder, PacketsOfAnotherPayloadTypeAreSkipped)
{
    MadeStream made;
    made.Add(0, std::vector<uint8_t>(160, 0x7E));
    made.Add(101, {0x05, 0x0A, 0x00, 0xA0}); // a telephone event under the same SSRC
    made.Add(13, {0x40});                    // comfort noise
    made.Add(0, std::vector<uint8_t>(160, 0x7E));
    made.Add(0, std::vector<uint8_t>(80, 0xF0)); // late: silence
    const std::vector<int16_t> pcm = DecodeStream(0, made.list, made.list.Size());
    ASSERT_EQ(pcm.size(), 400u);
    EXPECT_NE(pcm[0], 0);
    EXPECT_EQ(pcm[0], pcm[319]);
    for (size_t i = 320; i < 400; ++i)
        EXPECT_EQ(pcm[i], 0);

    RtpAudioDecoder decoder(0);
    std::vector<int16_t> out;
    EXPECT_EQ(decoder.DecodePacket(made.list.At(1), out),
              RtpAudioDecoder::Outcome::Skipped);
    EXPECT_EQ(decoder.DecodePacket(made.list.At(4), out), RtpAudioDecoder::Outcome::Late);
    EXPECT_EQ(decoder.DecodePacket(made.list.At(0), out), RtpAudioDecoder::Outcome::Decoded);
}

TEST(AudioDecoder, AnyBytesGiveExactlyThePayloadsDuration)
{
    std::mt19937 random(7);
    for (const uint8_t type : kAudioTypes) {
        RtpAudioDecoder decoder(type);
        ASSERT_TRUE(decoder.Ready());
        for (int i = 0; i < 300; ++i) {
            std::vector<uint8_t> bytes(random() % 400);
            for (uint8_t& b : bytes)
                b = static_cast<uint8_t>(random());
            std::vector<int16_t> out;
            decoder.DecodePayload(bytes.data(), bytes.size(), out);
            ASSERT_EQ(out.size(), RtpAudioDecoder::PayloadSamples(type, bytes.size())) << int(type);
        }
    }
}

// The saved WAV file holds, sample for sample, what the ffmpeg program decodes from the
// stream's payloads written one after the other.
TEST(AudioWav, SavedSamplesEqualFfmpegsDecodeOfThePayloads)
{
    const TempFolder folder;
    for (const uint8_t type : kAudioTypes)
        for (const bool toCallee : {true, false}) {
            SCOPED_TRACE(std::to_string(type) + (toCallee ? " tone" : " two tones"));
            const RTP_SSRC_Instance* s = FindStream(type, toCallee);
            ASSERT_NE(s, nullptr);
            const std::string wav = folder.str() + "/stream.wav", raw = folder.str() + "/payloads.raw",
                              decoded = folder.str() + "/decoded.s16";
            std::string error;
            ASSERT_TRUE(SaveStreamWav(*s, wav, error)) << error;
            {
                std::FILE* out = std::fopen(raw.c_str(), "wb");
                ASSERT_NE(out, nullptr);
                RtpPacketList::Cursor cursor(s->packets);
                while (const RTP_Packet* p = cursor.Next(s->packets.Size()))
                    std::fwrite(p->packet->data + p->payloadOffset, 1, static_cast<size_t>(p->payloadLength), out);
                std::fclose(out);
            }
            const char* format = type == 0 ? "mulaw" : type == 8 ? "alaw" : type == 3 ? "gsm" : "g729";
            std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", format};
            if (type == 0 || type == 8)
                args.insert(args.end(), {"-ar", "8000", "-ac", "1"});
            args.insert(args.end(), {"-i", raw, "-f", "s16le", "-c:a", "pcm_s16le", "-y", decoded});
            ASSERT_EQ(RunProgram(args), 0);

            const std::vector<uint8_t> file = ReadFile(wav);
            ASSERT_GE(file.size(), 44u);
            EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
            EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "WAVEfmt ");
            EXPECT_EQ(file[20] | file[21] << 8, 1);     // PCM
            EXPECT_EQ(file[22] | file[23] << 8, 1);     // mono
            EXPECT_EQ(file[24] | file[25] << 8, 8000);  // rate
            EXPECT_EQ(file[34] | file[35] << 8, 16);    // bits
            const uint32_t dataBytes = file[40] | file[41] << 8 | file[42] << 16 | static_cast<uint32_t>(file[43]) << 24;
            EXPECT_EQ(dataBytes, file.size() - 44);
            EXPECT_EQ(dataBytes, s->packets.Size() * 320u);

            const std::vector<int16_t> ours = ReadS16(wav, 44), theirs = ReadS16(decoded);
            ASSERT_EQ(ours.size(), theirs.size());
            size_t differing = 0;
            for (size_t i = 0; i < ours.size(); ++i)
                differing += ours[i] != theirs[i];
            EXPECT_EQ(differing, 0u);
        }
}

TEST(AudioWav, LatePacketsAreSilenceInTheFileToo)
{
    const RTP_SSRC_Instance* s = FindStream(3, true);
    ASSERT_NE(s, nullptr);
    const StreamCopy late(*s, 50, 10);
    const TempFolder folder;
    const std::string wav = folder.str() + "/late.wav";
    std::string error;
    ASSERT_TRUE(SaveStreamWav(3, late.list, 50, wav, error)) << error;
    const std::vector<int16_t> pcm = ReadS16(wav, 44);
    ASSERT_EQ(pcm.size(), 50u * 160);
    const auto [at, length] = LongestZeroRun(pcm, 0, pcm.size());
    EXPECT_EQ(at, 1600u); // GSM decodes no exact 0 from the tone
    EXPECT_EQ(length, 160u);
}

TEST(AudioWav, NamesFollowDestinationPortAndSsrc)
{
    EXPECT_EQ(StreamWavName("192.168.2.143:13474", 0x962B1967), "192.168.2.143_13474_962b1967.wav");
    EXPECT_EQ(StreamWavName("10.0.0.1:5004", 0x1f4), "10.0.0.1_5004_000001f4.wav");
    EXPECT_EQ(StreamWavName("2001:db8:2::b5:11624", 0x5D493066), "2001-db8-2--b5_11624_5d493066.wav");
}

TEST(AudioWav, FailedSaveLeavesNoFileBehind)
{
    const TempFolder folder;
    MadeStream made;
    made.Add(0, std::vector<uint8_t>(160, 0x7E));
    std::string error;
    EXPECT_FALSE(SaveStreamWav(0, made.list, 1, folder.str() + "/missing/a.wav", error));
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_FALSE(SaveStreamWav(96, made.list, 1, folder.str() + "/b.wav", error));
    EXPECT_FALSE(error.empty());
    if (geteuid() != 0) { // root writes into read-only folders
        chmod(folder.str().c_str(), 0500);
        error.clear();
        EXPECT_FALSE(SaveStreamWav(0, made.list, 1, folder.str() + "/c.wav", error));
        chmod(folder.str().c_str(), 0700);
    }
    EXPECT_TRUE(fs::is_empty(folder.str()));
    // Over an existing file: replaced whole.
    const std::string path = folder.str() + "/d.wav";
    ASSERT_TRUE(SaveStreamWav(0, made.list, 1, path, error)) << error;
    EXPECT_EQ(fs::file_size(path), 44u + 320);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.str()), fs::directory_iterator()), 1);
}

TEST(AudioWav, EveryAudioStreamOfThePageGetsItsFile)
{
    const AnalysedCapture& c = RealAudioCapture();
    ASSERT_NE(c.page, nullptr);
    const TempFolder folder;
    std::vector<std::string> written;
    std::string error;
    ASSERT_TRUE(SaveAudioStreams(*c.page, folder.str(), written, error)) << error;
    size_t audio = 0;
    for (size_t row = 0; row < c.page->RowCount(); ++row)
        audio += IsPlayableAudioType(c.page->RowStream(row).payloadType);
    EXPECT_EQ(audio, 10u); // five answered calls, two directions; no video
    ASSERT_EQ(written.size(), audio);
    for (const std::string& path : written) {
        EXPECT_TRUE(fs::is_regular_file(path)) << path;
        EXPECT_EQ(path.rfind(folder.str() + "/", 0), 0u);
    }
    std::vector<std::string> again;
    EXPECT_FALSE(SaveAudioStreams(*c.page, folder.str() + "/none", again, error));
    EXPECT_TRUE(again.empty());
}
